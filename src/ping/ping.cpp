/*
 * Sends a series of ICMP echoes to one target and returns the samples. Run stops after a count and
 * RunFor after a span of time; both first turn the target into a dotted IPv4 address, then call
 * pingOnce for one echo after another with a pause between. pingOnce hands the blocking native
 * call to a detached thread and waits on a slot shared with it, so a cancelled context or a stuck
 * call cannot hold the caller. Failures, a failed lookup included, come back as samples carrying
 * error text.
 */
#include "ping/ping.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "dnsmeasure/resolver.h"
#include "ping/ping_internal.h"

namespace kestrovan::ping {
namespace {

// Pause from the end of one echo to the start of the next, so echoes that take 100 ms start about
// 350 ms apart.
constexpr base::Duration kInterval = base::Milliseconds(250);
// Added to the native timeout, so that the attempt's own timeout result can still arrive before
// the wait gives up.
constexpr base::Duration kGrace = base::Milliseconds(250);

bool ParseDottedQuad(const std::string& s, uint8_t out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int v = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (++digits > 3 || v > 255) return false;
      ++i;
    }
    if (digits > 1 && s[i - digits] == '0') return false;  // no leading zeros
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

// Decides whether a target skips the name lookup.
bool LooksLikeIP(const std::string& s) {
  uint8_t q[4];
  if (ParseDottedQuad(s, q)) return true;
  // Any text with a colon and only address characters is an IPv6 literal.
  if (s.find(':') == std::string::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
  });
}

}  // namespace

std::string IPv4Text(const std::string& text) {
  uint8_t q[4];
  std::string s = text;
  for (const char* prefix : {"::ffff:", "::FFFF:", "0:0:0:0:0:ffff:", "0:0:0:0:0:FFFF:"}) {
    if (s.rfind(prefix, 0) == 0) {
      s = s.substr(std::char_traits<char>::length(prefix));
      break;
    }
  }
  if (!ParseDottedQuad(s, q)) return "";
  return base::Format("%d.%d.%d.%d", q[0], q[1], q[2], q[3]);
}

std::string replyRaw(const std::string& ipv4, int64_t rtt_ms, int64_t ttl) {
  return base::Format("native ICMP reply from %s: time=%dms ttl=%d", ipv4, rtt_ms, ttl);
}

base::Result<std::string> resolveTarget(const base::Context& ctx, const std::string& target) {
  if (LooksLikeIP(target)) {
    // An address literal is never looked up, so an IPv6 one fails here as invalid input.
    std::string v4 = IPv4Text(target);
    if (v4.empty()) {
      return base::Errorf(base::ErrorKind::kInvalidInput, "ICMP target is not IPv4: %s", target);
    }
    return v4;
  }
  auto found = dnsmeasure::LookupHost(ctx, target, dnsmeasure::Family::kIPv4);
  if (!found.ok())
    return base::Errorf("ICMP target resolution failed for %s: %w", target, found.error());
  // The first address with an IPv4 form wins; a lookup that succeeds without one is reported as a
  // name that was not found.
  for (const auto& a : found.value()) {
    std::string v4 = IPv4Text(a);
    if (!v4.empty()) return v4;
  }
  return base::Errorf(
      "ICMP target resolution failed for %s: %w", target,
      base::Error(base::ErrorKind::kNameNotFound, base::Format("lookup %s: no such host", target)));
}

std::vector<model::PingSample> failedSamples(const std::string& target, int count,
                                             const base::Error& err) {
  // At least one sample, so the error is visible even when no echo was asked for.
  if (count <= 0) count = 1;
  std::vector<model::PingSample> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    model::PingSample s;
    s.Sequence = i;
    s.StartedAt = base::Time::Now();
    s.Address = target;
    s.Error = err.message();
    out.push_back(std::move(s));
  }
  return out;
}

model::PingSample pingOnce(const base::Context& ctx, const std::string& ipv4, int64_t seq,
                           base::Duration timeout, const NativePing& native) {
  model::PingSample started;
  started.Sequence = seq;
  started.StartedAt = base::Time::Now();
  started.Address = ipv4;
  // A context that is already done costs no thread and no packet.
  if (auto e = ctx.Err()) {
    started.Error = e.message();
    return started;
  }
  // Zero or negative becomes 1 ms and two minutes becomes 60 s; the native call and the wait below
  // both use the clamped value.
  timeout = std::clamp<base::Duration>(timeout, base::Milliseconds(1), base::Seconds(60));

  // The one-place buffer the attempt delivers into; whoever leaves last frees it.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<model::PingSample> sample;
    bool ctx_done = false;
  };
  // Shared with the thread and the context hook, because the thread may outlive this call and must
  // still have somewhere to deliver.
  auto slot = std::make_shared<Slot>();
  NativePing fn = native ? native : NativePing(&nativePingOnce);
  try {
    // Captures by value only, since the caller's references may be gone by the time a late attempt
    // finishes. Detached because joining would wait for the native call however long it took.
    std::thread([slot, fn, ipv4, seq, timeout] {
      model::PingSample s = fn(ipv4, seq, timeout);
      std::lock_guard lock(slot->mu);
      slot->sample.emplace(std::move(s));
      slot->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    started.Error = base::Format("ICMP request failed or timed out: %s", e.what());
    return started;
  }
  // Registered before this thread takes the mutex, which the callback needs as well.
  base::DoneHook hook = ctx.OnDone([slot] {
    std::lock_guard lock(slot->mu);
    slot->ctx_done = true;
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  // With a timeout of 1000 ms this waits at most 1250 ms. The predicate covers an answer or
  // cancellation that arrived before the wait began.
  bool ready = slot->cv.wait_for(lock, timeout + kGrace,
                                 [&] { return slot->sample.has_value() || slot->ctx_done; });
  // A delivered sample is preferred even if the context ended too. It is moved out while the lock
  // is still held.
  if (slot->sample) return std::move(*slot->sample);
  lock.unlock();
  // With no sample, a true result can only mean the context ended; false means the time ran out.
  if (ready) {
    started.Error = ctx.Err().message();
  } else {
    started.Error = "ICMP request exceeded its hard deadline";
  }
  return started;
}

std::vector<model::PingSample> Run(const base::Context& ctx, const std::string& target, int count,
                                   base::Duration timeout) {
  auto ip = resolveTarget(ctx, target);
  if (!ip.ok()) return failedSamples(target, count, ip.error());
  std::vector<model::PingSample> out;
  // A count of zero or less sends nothing and returns an empty list once the target resolves.
  for (int i = 1; i <= count && !ctx.Done(); ++i) {
    model::PingSample s = pingOnce(ctx, ip.value(), i, timeout);
    // pingOnce recorded the numeric address; the series shows the target as the caller gave it.
    s.Address = target;
    bool refused = s.ErrorKind == model::kErrorNotPermitted;
    out.push_back(std::move(s));
    // A refusal for lack of permission is recorded once, and the series ends instead of repeating
    // it.
    if (refused) break;
    // No pause after the last echo: a count of 4 waits three times.
    if (i < count && ctx.Wait(kInterval)) break;
  }
  return out;
}

std::vector<model::PingSample> RunFor(const base::Context& ctx, const std::string& target,
                                      base::Duration phase, base::Duration timeout) {
  return runFor(ctx, target, phase, timeout, nullptr);
}

// `native` replaces the platform's ping call; an empty one, as RunFor passes, selects
// nativePingOnce.
std::vector<model::PingSample> runFor(const base::Context& ctx, const std::string& target,
                                      base::Duration phase, base::Duration timeout,
                                      const NativePing& native) {
  // The phase starts before the lookup, so a slow lookup leaves less time for echoes.
  auto [pctx, cancel] = base::WithTimeout(ctx, phase);
  std::vector<model::PingSample> out;
  auto ip = resolveTarget(pctx, target);
  if (!ip.ok()) {
    cancel();
    return failedSamples(target, 1, ip.error());
  }
  double slowest = 0;  // ms, the slowest reply of the series so far
  for (int64_t seq = 1; !pctx.Done(); ++seq) {
    model::PingSample s = pingOnce(pctx, ip.value(), seq, timeout, native);
    s.Address = target;
    if (s.Success) slowest = std::max(slowest, s.DurationMS);
    // An echo the end of the phase (or of the caller's context, which a
    // load test ends together with it) cut off sooner than the slowest
    // reply came back may still have been answered: it is no lost echo,
    // and counting it would invent loss on a long path.
    if (!s.Success && pctx.Done() &&
        base::Time::Now().Sub(s.StartedAt) < base::Milliseconds(static_cast<int64_t>(slowest))) {
      // With the slowest reply at 80 ms, a failed echo begun 30 ms ago is dropped and one begun
      // 120 ms ago is kept as lost. Until a first reply arrives `slowest` is 0, so failures stay
      // in the series.
      break;
    }
    // Read before the move below empties the sample.
    bool refused = s.ErrorKind == model::kErrorNotPermitted;
    out.push_back(std::move(s));
    if (refused) {
      pctx.WaitDone();  // the phase's deadline (or the caller's context) ends it
      break;
    }
    // The result can be ignored, as the loop condition checks the context again.
    pctx.Wait(kInterval);
  }
  cancel();
  return out;
}

}  // namespace kestrovan::ping
