#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "throughput/throughput.h"

namespace kestrovan::throughput {

namespace {
base::Duration Since(base::MonoTime t) {
  return std::chrono::duration_cast<base::Duration>(base::MonoNow() - t);
}
// The reply to an upload is read only this far; public upload targets
// answer with a few hundred bytes.
constexpr int64_t kMaxUploadReply = 1 << 20;
}  // namespace

std::string EarlyReplyText(int64_t sent, int64_t total) {
  return base::Format("server replied before the upload was sent: sent %d of %d bytes", sent,
                      total);
}

HTTPGenerator::HTTPGenerator() : client_(httpclient::Options{}) {}

model::ThroughputRun HTTPGenerator::Download(const base::Context& ctx, const model::Target& target,
                                             int64_t bytes, base::Duration timeout) {
  return do_(ctx, "DOWNLOAD", target, bytes, timeout);
}

model::ThroughputRun HTTPGenerator::Upload(const base::Context& ctx, const model::Target& target,
                                           int64_t bytes, base::Duration timeout) {
  return do_(ctx, "UPLOAD", target, bytes, timeout);
}

model::ThroughputRun HTTPGenerator::do_(const base::Context& ctx, const std::string& direction,
                                        const model::Target& target, int64_t m,
                                        base::Duration timeout) {
  const bool download = direction == "DOWNLOAD";
  model::ThroughputRun run;
  run.Direction = direction;
  run.TargetID = target.ID;
  run.URL = download ? target.DownloadURL : target.UploadURL;
  run.StartedAt = base::Time::Now();
  run.SingleStream = true;
  run.AdaptiveStepReason = "public_temporary_fixed_request";
  run.IntendedBytes = run.PayloadSizeBytes = run.ConfiguredDataCapBytes =
      run.DataCapRemainingBefore = m;
  if (run.URL.empty()) {
    run.Error = "target has no " + direction + " URL";
    return run;
  }

  httpclient::Request req;
  req.URL = run.URL;
  int64_t read = 0;
  int64_t sent_at_reply = -1;  // body bytes handed over when an early reply came
  if (download) {
    // A public file larger than asked is fine: only the bytes asked for
    // are read, the rest never is, so no body can outgrow the budget.
    req.OnBody = [&](std::string_view chunk) {
      read += std::min(static_cast<int64_t>(chunk.size()), m - read);
      return read < m;
    };
  } else {
    // A reply before the whole body was handed over means the server did not
    // take the upload: the bytes counted are those sent until then.
    req.OnHeaders = [&](const httpclient::Response& h) {
      if (!h.Timing.RequestWritten) sent_at_reply = h.SentBodyBytes;
      return true;
    };
    req.OnBody = [&](std::string_view chunk) {
      read += static_cast<int64_t>(chunk.size());
      return read < kMaxUploadReply;
    };
    req.Method = "POST";
    req.Headers.push_back({"Content-Type", "application/octet-stream"});
    req.BodyLength = m;
    int64_t left = m;
    // Zero bytes produced as they are sent: no buffer of the body's size.
    req.BodySource = [left](char* buf, size_t len) mutable -> int64_t {
      int64_t n = std::min<int64_t>(left, static_cast<int64_t>(len));
      std::memset(buf, 0, static_cast<size_t>(n));
      left -= n;
      return n;
    };
  }

  auto [tctx, cancel] = base::WithTimeout(ctx, timeout);
  httpclient::Response resp;
  const base::MonoTime start = base::MonoNow();
  base::Error err = client_.Do(tctx, req, &resp);
  const auto& t = resp.Timing;
  if (!t.Reused() && t.Connect > t.NameLookup) run.TCPConnectMS = Ms(t.Connect - t.NameLookup);
  run.ConnectionReused = resp.Received && t.Reused();
  run.NewConnection = !run.ConnectionReused;

  if (err && !resp.Received) {
    run.DurationMS = Ms(Since(start));
    run.Error = err.message();
    run.ErrorKind = base::ErrorKindCode(err.kind());
    return run;
  }
  run.StatusCode = resp.StatusCode;
  run.HTTPVersion = resp.Proto;
  if (download) {
    run.BytesTransferred = read;
  } else {
    run.BytesTransferred = sent_at_reply >= 0 ? sent_at_reply : resp.SentBodyBytes;
  }
  run.DurationMS = Ms(Since(start));
  if (err) {
    run.Error = err.message();
    run.ErrorKind = base::ErrorKindCode(err.kind());
  } else if (download && read < m) {
    run.Error = base::Format("truncated download: expected %d bytes, received %d", m, read);
  }
  if (resp.StatusCode < 200 || resp.StatusCode > 399) {
    run.Error = resp.Status;
    run.ErrorKind.clear();  // the transport worked: the answer is the failure
  }
  // A redirect carries no data, and a transfer is not followed elsewhere:
  // say so rather than calling it short.
  if (!run.Error.empty() && resp.StatusCode >= 300 && resp.StatusCode <= 399) {
    run.Error = base::Format("%s: redirects are not followed (Location: %s)", resp.Status,
                             resp.Get("Location").value_or("none"));
    run.ErrorKind.clear();
  }
  // Said last: whatever the reply was, it did not wait for the upload.
  if (!download && sent_at_reply >= 0) {
    run.Error = EarlyReplyText(sent_at_reply, m);
    run.ErrorKind.clear();
  }

  if (download && t.FirstByte.count() > 0) {
    run.TransferDurationMS = Ms(Since(t.Start + t.FirstByte));
  } else {
    run.TransferDurationMS = run.DurationMS - run.TCPConnectMS;
  }
  run.CapacityDurationMS = run.TransferDurationMS;
  if (!download) {
    run.ClientWriteDurationMS = run.TransferDurationMS;
    run.CapacityDurationMS = run.DurationMS - run.TCPConnectMS;
  }
  if (run.CapacityDurationMS > 0) {
    run.BitsPerSecond =
        static_cast<double>(run.BytesTransferred) * 8 / (run.CapacityDurationMS / 1000);
    run.Mbps = run.BitsPerSecond / 1000000;
  }
  run.ActualBytesSent = run.BytesTransferred;
  run.Valid = run.Error.empty() && run.BytesTransferred > 0;
  return run;
}

}  // namespace kestrovan::throughput
