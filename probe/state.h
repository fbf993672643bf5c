// What every connection of a server shares: configuration, the download
// pattern, the access log, the maintenance switch, and the registry of live
// connections that admission and draining work on. Mutable parts are atomic
// or locked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/time.h"
#include "config.h"

namespace kestrovan::probe {

struct ServerState {
  Config config;
  std::vector<char> pattern;
  std::atomic<bool> maintenance{false};
  std::unique_ptr<base::Logger> log;  // the access log; null for none
  base::MonoTime started = base::MonoNow();
  std::atomic<bool> draining{false};
  bool tls = false;

  // Every live connection, for draining and for making room.
  struct Entry {
    std::string client;  // the peer's address
    // When it began waiting for a request (monotonic ns); 0 while busy.
    const std::atomic<int64_t>* waiting_since = nullptr;
    // Closes the connection on its strand if it is still waiting.
    std::function<void()> close_if_waiting;
    bool evicted = false;
  };
  std::mutex sessions_mu;
  uint64_t next_session = 0;
  std::unordered_map<uint64_t, Entry> sessions;
  std::unordered_map<std::string, int64_t> per_client;

  // True while health should answer 503: switched on, or the maintenance
  // file exists.
  bool InMaintenance() const;

  // Decides whether a new connection from `client` may be served. At a
  // limit (per client first, then overall) the connection that has waited
  // longest for a request gives up its slot: an idle or dripping client is
  // worth less than one about to send a request. Returns false when nothing
  // can make room; otherwise *evict is the close to run (outside the lock)
  // or empty.
  bool Admit(const std::string& client, std::function<void()>* evict);

  // The close_if_waiting of every registered connection (run them outside
  // the lock).
  std::vector<std::function<void()>> Drainers();

  // Counts accepted connections: Opened before a connection's first
  // handler, Closed when its last one has run.
  void Opened() { active.fetch_add(1); }
  void Closed();
  int64_t Active() const { return active.load(); }
  // Waits until no connection is open or `deadline` passes; true if none is.
  bool WaitUntilIdle(base::MonoTime deadline);

 private:
  std::atomic<int64_t> active{0};
  std::mutex idle_mu;
  std::condition_variable idle_cv;
};

}  // namespace kestrovan::probe
