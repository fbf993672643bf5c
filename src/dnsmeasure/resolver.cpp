/*
 * Runs blocking system lookups so that a caller can leave when its context ends. LookupHost and
 * LookupAddr wrap the platform call in a closure, boundedLookup runs it on a detached thread, and
 * the two sides meet in a shared Pending: the caller wakes on the answer or on the context's end.
 * The platform functions turn system results into errors that start with "lookup NAME".
 */
#include "dnsmeasure/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/ipaddr.h"
#include "dnsmeasure/resolver_internal.h"

namespace kestrovan::dnsmeasure {
namespace {

using Answer = base::Result<std::vector<std::string>>;

// What the worker and the waiting caller share; whichever leaves last frees it.
struct Pending {
  // Guards `answer` and `ctx_done`; both writers notify while holding it, so the waiter cannot
  // miss a change.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  bool ctx_done = false;
};

}  // namespace

Answer boundedLookup(const base::Context& ctx, const std::string& what,
                     std::function<Answer()> work) {
  // An ended context costs no thread.
  if (auto e = ctx.Err()) return base::Errorf("lookup %s: %w", what, e);
  auto p = std::make_shared<Pending>();
  try {
    std::thread([p, work = std::move(work)] {
      // Runs without the lock, so a slow lookup does not keep the context hook from waking the
      // caller.
      Answer a = work();
      std::lock_guard lock(p->mu);
      p->answer.emplace(std::move(a));
      p->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Errorf(base::ErrorKind::kIO, "lookup %s: %s", what, e.what());
  }
  // Registered before this function takes the mutex, because the hook locks it too.
  base::DoneHook hook = ctx.OnDone([p] {
    std::lock_guard lock(p->mu);
    p->ctx_done = true;
    p->cv.notify_all();
  });
  std::unique_lock lock(p->mu);
  p->cv.wait(lock, [&] { return p->answer.has_value() || p->ctx_done; });
  // An answer wins over an ended context when both are there on waking.
  if (p->answer) return std::move(*p->answer);
  lock.unlock();
  return base::Errorf("lookup %s: %w", what, ctx.Err());
}

Answer platformLookup(const std::string& name, Family family) {
  SystemAnswer a = systemLookup(name, family);
  if (a.no_such_host) {
    return base::Error(base::ErrorKind::kNameNotFound,
                       base::Format("lookup %s: no such host", name));
  }
  if (!a.reason.empty()) {
    return base::Error(base::ErrorKind::kIO, base::Format("lookup %s: %s", name, a.reason));
  }
  std::vector<std::string> out;
  for (auto& text : a.addresses) {
    // Keeps the first occurrence, so the system's order survives: a, b, a gives a, b.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  if (out.empty()) {
    return base::Error(base::ErrorKind::kNameNotFound,
                       base::Format("lookup %s: no such host", name));
  }
  return out;
}

Answer platformReverse(const std::string& ip) {
  // A placeholder that both parsing branches overwrite; the third returns.
  base::Result<std::string> host = base::Error("");
  uint8_t v4[4], v6[16];
  if (base::ipaddr::ParseV4(ip, v4)) {
    host = systemReverse(v4, sizeof v4);
  } else if (base::ipaddr::ParseV6(ip, v6)) {
    host = systemReverse(v6, sizeof v6);
  } else {
    return base::Error(base::ErrorKind::kInvalidInput,
                       base::Format("lookup %s: unrecognized address", ip));
  }
  if (!host.ok()) return base::Errorf("lookup %s: %w", ip, host.error());
  return std::vector<std::string>{host.value()};
}

base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, const std::string& name,
                                                  Family family) {
  if (name.empty()) return base::Error(base::ErrorKind::kNameNotFound, "lookup : no such host");
  // Name and family are captured by value, as the worker may outlive the caller's arguments.
  return boundedLookup(ctx, name, [name, family] { return platformLookup(name, family); });
}

base::Result<std::vector<std::string>> LookupAddr(const base::Context& ctx, const std::string& ip) {
  return boundedLookup(ctx, ip, [ip] { return platformReverse(ip); });
}

}  // namespace kestrovan::dnsmeasure
