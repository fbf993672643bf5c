/*
 * Sizes, runs and judges timed HTTP transfers against a probe, and makes the byte stream that
 * uploads send. A series feeds the rate of each finished transfer into the size choice for the
 * next one and charges the bytes moved against its budget. Both directions fill a run record
 * through client callbacks, derive a capacity duration from the connection timings, settle the
 * error text and only then compute rate and validity. The pattern's jump table is built when a
 * generator is made, so that its cost stays out of the timings.
 */
#include "probeclient/generator.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/record.h"
#include "base/strings.h"
#include "probeclient/generator_internal.h"

namespace kestrovan::probeclient {

namespace {

// Why a download failed that was longer than asked for: its declared
// length (when larger than `asked`) or the bytes that kept coming.
std::string LongerDownloadText(int64_t asked, int64_t declared) {
  // With 100000 asked, a declared 100001 is reported as such; a body without a larger declared
  // length gets the second text, since only its arriving bytes gave it away.
  if (declared > asked) {
    return base::Format("download longer than requested: asked for %d bytes, Content-Length %d",
                        asked, declared);
  }
  return base::Format("download longer than requested: more than the %d bytes asked for arrived",
                      asked);
}

// Serves as both the budget left below which no adaptive step starts and the smallest size of such
// a step.
constexpr int64_t kMinCapacityPayload = 5000000;
constexpr const char* kDownload = "DOWNLOAD";

base::Duration Since(base::MonoTime t) {
  return std::chrono::duration_cast<base::Duration>(base::MonoNow() - t);
}

using throughput::Ms;

// Matches exact table sizes only. downloadSize passes a size taken from the same table, so the
// fallback to the last name is not reached from there.
const char* SizeName(int64_t bytes) {
  for (const auto& p : kPayloadSizes) {
    if (p.bytes == bytes) return p.name;
  }
  return kPayloadSizes[std::size(kPayloadSizes) - 1].name;
}

// Fields every probe transfer starts with.
model::ThroughputRun Start(const char* direction, const model::Target& target, int64_t size,
                           std::string url) {
  model::ThroughputRun r;
  r.Direction = direction;
  r.TargetID = target.ID;
  r.URL = std::move(url);
  r.StartedAt = base::Time::Now();
  r.SingleStream = true;
  // finishRun later compares the bytes moved with IntendedBytes, so size must be the final,
  // already rounded one.
  r.IntendedBytes = r.PayloadSizeBytes = size;
  return r;
}

// Connect time and connection reuse, as the connection phases reported them.
void Connection(const httpclient::Response& resp, model::ThroughputRun& r) {
  const auto& t = resp.Timing;
  // Connect includes the name lookup, so the difference is the TCP handshake alone. A reused
  // connection made none and leaves TCPConnectMS as it was, which the later subtractions rely on.
  if (!t.Reused() && t.Connect > t.NameLookup) r.TCPConnectMS = Ms(t.Connect - t.NameLookup);
  r.ConnectionReused = t.Reused();
  r.NewConnection = !r.ConnectionReused;
}

}  // namespace

int64_t SelectPayload(double estimated_mbps, int64_t remaining) {
  // Megabits per second to bytes for two seconds: 40 gives 40 * 1000000 * 0.125 * 2 = 10000000.
  int64_t desired =
      estimated_mbps > 0 ? static_cast<int64_t>(estimated_mbps * 1000000 * 0.125 * 2) : 1000000;
  for (const auto& p : kPayloadSizes) {
    // The table ascends, so the first match is the smallest sufficient size. At 46 Mbps with
    // 13900000 left, 11500000 is wanted but 25000000 does not fit, and the reverse loop below
    // picks 10000000.
    if (p.bytes >= desired && p.bytes <= remaining) return p.bytes;
  }
  for (auto it = std::rbegin(kPayloadSizes); it != std::rend(kPayloadSizes); ++it) {
    if (it->bytes <= remaining) return it->bytes;
  }
  // Reached when even the smallest size exceeds what remains, so the result can be larger than
  // `remaining`; callers that must stay within it check first.
  return kPayloadSizes[0].bytes;
}

int64_t SelectCapacityPayload(double estimated_mbps, int64_t remaining) {
  if (remaining < kMinCapacityPayload) return 0;
  // Raising to the minimum cannot overrun the budget, because the line above has already made sure
  // that much remains.
  return std::max(SelectPayload(estimated_mbps, remaining), kMinCapacityPayload);
}

int64_t SelectUploadCapacityPayload(double estimated_mbps, int64_t remaining) {
  return SelectCapacityPayload(estimated_mbps, remaining);
}

int64_t SelectPayloadExact(int64_t n) {
  for (const auto& p : kPayloadSizes) {
    if (p.bytes >= n) return p.bytes;
  }
  // Requests beyond the table are capped, not refused: 60000000 becomes 50000000.
  return kPayloadSizes[std::size(kPayloadSizes) - 1].bytes;
}

namespace {

// One step of the pattern's generator: the state after the next byte.
constexpr uint64_t Step(uint64_t x) {
  // Each shift-and-xor can be undone, so a nonzero state never turns into zero, while zero would
  // map to itself for good.
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  return x;
}

// Each byte's step waits on the one before, so one stream runs at the
// latency of three dependent shift-and-xor pairs. Four stretches of the
// stream are made side by side instead: the generator is linear over
// GF(2), so the state kLane steps on is a fixed matrix times the state
// (its 64 columns computed once), and each stretch starts from that.
// The bytes are exactly those of stepping one at a time.
constexpr size_t kLane = 4096;

// Column b is the image of a state with only bit b set; xoring the columns of a state's set bits
// gives the image of the whole state.
struct Jump {
  uint64_t column[64];  // the state kLane steps after bit b alone
};

const Jump& LaneJump() {
  // A function-local static is initialised once, even with several threads calling. Filling it
  // takes 64 * 4096 = 262144 steps, which is why PreparePattern does it early.
  static const Jump jump = [] {
    Jump j{};
    for (int b = 0; b < 64; ++b) {
      uint64_t x = uint64_t{1} << b;
      for (size_t i = 0; i < kLane; ++i) x = Step(x);
      j.column[b] = x;
    }
    return j;
  }();
  return jump;
}

// The state kLane steps after x.
uint64_t Ahead(const Jump& j, uint64_t x) {
  uint64_t r = 0;
  // 0 minus the bit is all ones or zero, so the mask keeps or drops a column without a branch.
  for (int b = 0; b < 64; ++b) r ^= j.column[b] & (0 - ((x >> b) & 1));
  return r;
}

}  // namespace

void PreparePattern() {
  LaneJump();
}

// Hands out the next part of the stream and keeps the generator state in x between calls, so the
// split into calls does not change the bytes. The fast path and the byte loop must therefore leave
// x exactly where single steps would.
size_t patternReader::Read(char* buf, size_t len) {
  if (remaining <= 0) return 0;
  size_t n = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(len)));
  // A fresh reader starts with x at zero, which Step could never leave, so zero stands for "not
  // seeded yet".
  if (x == 0) x = 0x9e3779b97f4a7c15ULL;
  size_t i = 0;
  // Reads under 4 * 4096 = 16384 bytes cannot fill the four lanes and go straight to the byte
  // loop.
  if (n >= 4 * kLane) {
    const Jump& j = LaneJump();
    for (; i + 4 * kLane <= n; i += 4 * kLane) {
      // Four named states, so they stay in registers.
      uint64_t a = x, b = Ahead(j, a), c = Ahead(j, b), d = Ahead(j, c);
      char* out = buf + i;
      for (size_t k = 0; k < kLane; ++k) {
        a = Step(a);
        b = Step(b);
        c = Step(c);
        d = Step(d);
        out[k] = static_cast<char>(a & 0xff);
        out[kLane + k] = static_cast<char>(b & 0xff);
        out[2 * kLane + k] = static_cast<char>(c & 0xff);
        out[3 * kLane + k] = static_cast<char>(d & 0xff);
      }
      // d began three lanes ahead and made 4096 steps, so it is the state after all 16384 bytes,
      // from which the next block or the tail goes on.
      x = d;
    }
  }
  // The tail: a read of 20000 bytes makes one block of 16384 above and 3616 bytes here.
  for (; i < n; ++i) {
    x = Step(x);
    buf[i] = static_cast<char>(x & 0xff);
  }
  remaining -= static_cast<int64_t>(n);
  sent += static_cast<int64_t>(n);
  return n;
}

void finishRun(model::ThroughputRun& r) {
  // Durations are in milliseconds: 1000000 bytes in 500 ms are 16000000 bits per second, or 16
  // Mbps. With no positive duration the rate fields stay untouched, which avoids a division by
  // zero.
  double d = r.CapacityDurationMS > 0 ? r.CapacityDurationMS : r.DurationMS;
  if (d > 0) {
    r.BitsPerSecond = static_cast<double>(r.BytesTransferred) * 8 / (d / 1000);
    r.Mbps = r.BitsPerSecond / 1000000;
  }
  // Reads Error, so callers must have settled it before they call.
  r.Valid = r.Error.empty() && r.BytesTransferred == r.IntendedBytes;
}

Generator::Generator(Client client, probemodel::Validation validation)
    : client_(std::move(client)), validation_(std::move(validation)) {
  PreparePattern();
}

Generator NewGenerator(Client client, probemodel::Validation validation) {
  return Generator(std::move(client), std::move(validation));
}

model::ThroughputRun Generator::run(const base::Context& ctx, const std::string& direction,
                                    const model::Target& target, int64_t size,
                                    base::Duration timeout) {
  // Any direction other than DOWNLOAD is run as an upload.
  return direction == kDownload ? downloadSize(ctx, target, size, timeout)
                                : uploadSize(ctx, target, size, timeout);
}

std::vector<model::ThroughputRun> Generator::RunSeries(const base::Context& ctx,
                                                       const std::string& direction,
                                                       const model::Target& target, int64_t budget,
                                                       base::Duration timeout) {
  std::vector<model::ThroughputRun> runs;
  int64_t remaining = budget;
  for (auto [size, reason] : {std::pair<int64_t, const char*>{100000, "calibration_100k"},
                              std::pair<int64_t, const char*>{1000000, "calibration_1m"}}) {
    // A budget of 500000 gets the first calibration and stops at the second; the loop below then
    // finds too little left and the one run is returned.
    if (remaining < size || ctx.Err()) break;
    auto r = run(ctx, direction, target, size, timeout);
    r.AdaptiveStepReason = reason;
    r.ConfiguredDataCapBytes = budget;
    r.DataCapRemainingBefore = remaining;
    // Charges what was moved, not what was intended.
    remaining -= r.BytesTransferred;
    // Read before the move below, after which r must not be relied on.
    bool valid = r.Valid;
    runs.push_back(std::move(r));
    if (!valid) return runs;
  }
  // The check for runs keeps back() off an empty vector. From 22000000, calibration leaves
  // 20900000; two steps of 10000000 leave 900000, which ends the loop.
  while (remaining >= kMinCapacityPayload && !ctx.Err() && !runs.empty()) {
    double estimate = runs.back().Mbps;
    int64_t size = direction == kDownload ? SelectCapacityPayload(estimate, remaining)
                                          : SelectUploadCapacityPayload(estimate, remaining);
    if (size == 0) break;
    auto r = run(ctx, direction, target, size, timeout);
    r.AdaptiveStepReason =
        base::Format("estimated_%.2f_mbps_target_2s_cap_remaining_%d", estimate, remaining);
    r.ConfiguredDataCapBytes = budget;
    r.DataCapRemainingBefore = remaining;
    // A transfer that moved nothing would leave `remaining` unchanged, and the loop might never
    // end.
    bool stop = !r.Valid || r.BytesTransferred == 0;
    remaining -= r.BytesTransferred;
    runs.push_back(std::move(r));
    if (stop) break;
  }
  return runs;
}

model::ThroughputRun Generator::Download(const base::Context& ctx, const model::Target& target,
                                         int64_t budget, base::Duration timeout) {
  // An estimate of 0 makes SelectPayload aim for its default of 1000000 bytes.
  auto r = downloadSize(ctx, target, SelectPayload(0, budget), timeout);
  r.AdaptiveStepReason = "direct_bounded_request";
  r.ConfiguredDataCapBytes = r.DataCapRemainingBefore = budget;
  return r;
}

model::ThroughputRun Generator::Upload(const base::Context& ctx, const model::Target& target,
                                       int64_t budget, base::Duration timeout) {
  auto r = uploadSize(ctx, target, budget, timeout);
  r.AdaptiveStepReason = "direct_bounded_request";
  r.ConfiguredDataCapBytes = r.DataCapRemainingBefore = budget;
  return r;
}

// Rounds n up to a served size first; that one value then picks the URL, limits the body and
// decides whether the download is complete.
model::ThroughputRun Generator::downloadSize(const base::Context& ctx, const model::Target& target,
                                             int64_t n, base::Duration timeout) {
  int64_t size = SelectPayloadExact(n);
  auto r = Start(kDownload, target, size,
                 base::TrimTrailing(target.BaseURL, '/') + "/v1/download/" + SizeName(size));
  httpclient::Request req;
  req.URL = r.URL;
  // Never more than the payload asked for: a body that says or turns out to
  // be longer is cut off at once and fails the run.
  int64_t read = 0;
  bool longer = false;
  req.OnHeaders = [&longer, size](const httpclient::Response& h) {
    longer = h.ContentLength > size;
    return !longer;
  };
  req.OnBody = [&](std::string_view chunk) {
    int64_t n = static_cast<int64_t>(chunk.size());
    // Comparing with the room left keeps read at or below size. With 90000 of 100000 read, a chunk
    // of 16384 exceeds the 10000 left, so read is set to 100000 and the transfer stops.
    if (n > size - read) {
      read = size;
      longer = true;
      return false;
    }
    read += n;
    return true;
  };
  auto [tctx, cancel] = base::WithTimeout(ctx, timeout);
  httpclient::Response resp;
  const base::MonoTime start = base::MonoNow();
  base::Error err = client_.HTTP->Do(tctx, req, &resp);
  // Without a response there is no status or timing to record, so only the error is returned.
  if (!resp.Received) {
    r.Error = err ? err.message() : "no response";
    r.ErrorKind = base::ErrorKindCode(err.kind());
    return r;
  }
  Connection(resp, r);
  r.StatusCode = resp.StatusCode;
  r.HTTPVersion = resp.Proto;
  r.DurationMS = Ms(Since(start));
  r.BytesTransferred = r.ActualBytesSent = read;
  const auto& t = resp.Timing;
  // Counts from the first byte's arrival, which leaves connecting and the server's wait out of the
  // rate. Without that timing, the whole duration less the connect time is used.
  r.TransferDurationMS =
      t.FirstByte.count() > 0 ? Ms(Since(t.Start + t.FirstByte)) : r.DurationMS - r.TCPConnectMS;
  r.CapacityDurationMS = r.TransferDurationMS;
  if (auto h = resp.Get("X-Kestrovan-Server-Processing-Ms")) {
    double v;
    auto res = std::from_chars(h->data(), h->data() + h->size(), v);
    // Takes the header only if all of it parses as a number; a trailing unit makes it ignored.
    if (res.ec == std::errc() && res.ptr == h->data() + h->size()) r.ServerProcessingMS = v;
  }
  if (err) {
    r.Error = err.message();
    r.ErrorKind = base::ErrorKindCode(err.kind());
  } else if (resp.StatusCode != 200) {
    r.Error = resp.Status;
  } else if (longer) {
    // Must be tested before truncation: a cut-off body has a declared length that differs from
    // size and would match there too.
    r.Error = LongerDownloadText(size, resp.ContentLength);
  } else if (resp.ContentLength != size || read != size) {
    r.Error = base::Format("truncated download: expected %d bytes, received %d", size, read);
  }
  finishRun(r);
  return r;
}

// Sends exactly n generated bytes and accepts the upload only if the count sent and the count the
// server confirms both equal n. The callbacks hold references to locals here, so those must
// outlive Do.
model::ThroughputRun Generator::uploadSize(const base::Context& ctx, const model::Target& target,
                                           int64_t n, base::Duration timeout) {
  auto r = Start("UPLOAD", target, n, base::TrimTrailing(target.BaseURL, '/') + "/v1/upload");
  patternReader body{n, 0, 0};
  httpclient::Request req;
  req.Method = "POST";
  req.URL = r.URL;
  req.Headers.push_back({"Content-Type", "application/octet-stream"});
  req.BodyLength = n;
  req.BodySource = [&body](char* buf, size_t len) {
    return static_cast<int64_t>(body.Read(buf, len));
  };
  base::MonoTime headers_at{};
  // A reply that comes before the whole body was handed over says nothing
  // about the line's capacity (the server did not take the upload).
  int64_t sent_at_reply = -1;
  req.OnHeaders = [&](const httpclient::Response& h) {
    headers_at = base::MonoNow();
    if (!h.Timing.RequestWritten) sent_at_reply = h.SentBodyBytes;
    return true;
  };
  std::string reply;
  bool reply_cut = false;
  req.OnBody = [&](std::string_view chunk) {
    // reply never grows past kMaxJSONBody, so this subtraction cannot wrap; a longer reply is cut
    // and the transfer stopped.
    size_t room = kMaxJSONBody - reply.size();
    reply.append(chunk.substr(0, room));
    if (chunk.size() > room) reply_cut = true;
    return !reply_cut;
  };
  auto [tctx, cancel] = base::WithTimeout(ctx, timeout);
  httpclient::Response resp;
  const base::MonoTime start = base::MonoNow();
  base::Error err = client_.HTTP->Do(tctx, req, &resp);
  // The clock stops at the reply's headers, so reading the reply's body is not counted.
  r.DurationMS = Ms(std::chrono::duration_cast<base::Duration>(
      (resp.Received ? headers_at : base::MonoNow()) - start));
  // body.sent counts what was handed to the client and may run on after an early reply, so the
  // count taken at the reply wins.
  r.ActualBytesSent = r.BytesTransferred = sent_at_reply >= 0 ? sent_at_reply : body.sent;
  Connection(resp, r);
  if (!resp.Received) {
    r.Error = err ? err.message() : "no response";
    r.ErrorKind = base::ErrorKindCode(err.kind());
    finishRun(r);
    return r;
  }
  r.StatusCode = resp.StatusCode;
  r.HTTPVersion = resp.Proto;
  const auto& t = resp.Timing;
  // Spans from the connection being ready to the last byte written; RequestWritten is optional and
  // must be checked before it is read.
  if (t.RequestWritten && t.PreTransfer.count() > 0) {
    r.TransferDurationMS = Ms(*t.RequestWritten - t.PreTransfer);
  } else {
    r.TransferDurationMS = r.DurationMS - r.TCPConnectMS;
  }
  r.ClientWriteDurationMS = r.TransferDurationMS;
  probemodel::UploadResponse confirm;
  // A transfer error takes precedence, and the reply is then not parsed at all.
  base::Error decode = err ? err : base::json::Unmarshal(reply, &confirm);
  if (decode) {
    r.Error = decode.message();
    r.ErrorKind = base::ErrorKindCode(decode.kind());
  } else {
    r.ServerConfirmedBytes = confirm.ReceivedBytes;
    r.ServerProcessingMS = r.ServerReceiveDurationMS = confirm.ProcessingDurationMS;
  }
  // The longer view gives the more cautious rate: 210 ms less 10 ms of connecting against 250 ms
  // at the server uses 250.
  r.CapacityDurationMS = std::max(r.DurationMS - r.TCPConnectMS, r.ServerReceiveDurationMS);
  // The order matters: an early reply outranks its status, and a bad status outranks the byte
  // counts. Each branch replaces the text set above and clears its kind, which belonged to the
  // earlier error. A count equal to n falls through to the other checks.
  if (sent_at_reply >= 0 && sent_at_reply < n) {
    r.Error = throughput::EarlyReplyText(sent_at_reply, n);
    r.ErrorKind.clear();
  } else if (resp.StatusCode != 200) {
    r.Error = resp.Status;
    r.ErrorKind.clear();
  } else if (n != r.ActualBytesSent || n != r.ServerConfirmedBytes) {
    r.Error = base::Format("upload byte mismatch: intended %d, sent %d, confirmed %d", n,
                           r.ActualBytesSent, r.ServerConfirmedBytes);
    r.ErrorKind.clear();
  }
  finishRun(r);
  return r;
}

}  // namespace kestrovan::probeclient
