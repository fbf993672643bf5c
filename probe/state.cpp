/*
 * Decides who gets a connection slot and when draining is over. One lock guards the registry of
 * connections; the count of open ones is atomic and has a lock of its own just to make the idle
 * wait reliable. Closures taken from the registry are handed to the caller to run.
 */
#include "state.h"

#include <filesystem>
#include <system_error>

namespace kestrovan::probe {

bool ServerState::InMaintenance() const {
  if (maintenance.load()) return true;
  if (config.MaintenanceFile.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(config.MaintenanceFile, ec);
}

bool ServerState::Admit(const std::string& client, std::function<void()>* evict) {
  std::lock_guard lock(sessions_mu);
  auto it = per_client.find(client);
  const bool client_full =
      it != per_client.end() && it->second >= config.Limits.MaxConnectionsPerClient;
  const bool all_full = active.load() >= config.Limits.MaxConnections;
  if (!client_full && !all_full) return true;
  Entry* victim = nullptr;
  int64_t oldest = 0;
  for (auto& [id, e] : sessions) {
    // A client at its own limit can displace just its own connections.
    if (e.evicted || (client_full && e.client != client)) continue;
    int64_t since = e.waiting_since->load();
    // Of waits begun at 500 and 300 the one from 300 wins; 0 means busy and is passed over.
    if (since != 0 && (victim == nullptr || since < oldest)) {
      victim = &e;
      oldest = since;
    }
  }
  if (victim == nullptr) return false;
  // The entry may stay registered until its close has run, so the mark keeps the next Admit from
  // choosing it again.
  victim->evicted = true;
  *evict = victim->close_if_waiting;
  return true;
}

std::vector<std::function<void()>> ServerState::Drainers() {
  std::vector<std::function<void()>> drainers;
  std::lock_guard lock(sessions_mu);
  for (auto& [id, e] : sessions) drainers.push_back(e.close_if_waiting);
  return drainers;
}

void ServerState::Closed() {
  if (active.fetch_sub(1) != 1) return;
  // Taking the lock orders this with a waiter between its check and its
  // sleep, so the notification cannot fall in that gap.
  { std::lock_guard lock(idle_mu); }
  idle_cv.notify_all();
}

bool ServerState::WaitUntilIdle(base::MonoTime deadline) {
  std::unique_lock lock(idle_mu);
  return idle_cv.wait_until(lock, deadline, [this] { return active.load() <= 0; });
}

}  // namespace kestrovan::probe
