// The in-process half of InventoryLock, shared by the platform halves
// (which add the lock on the file beside the inventory).
#pragma once

#include <mutex>
#include <string>

namespace kestrovan::networkinventory::internal {

// The mutex of one inventory path, the same for every caller in this
// process. Paths are compared as written; a process uses one spelling of
// its inventory path.
std::mutex& InventoryPathMutex(const std::string& path);

}  // namespace kestrovan::networkinventory::internal
