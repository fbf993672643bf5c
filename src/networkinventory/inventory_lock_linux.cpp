// Linux half of InventoryLock: flock on a file beside the inventory, which
// also serialises separate opens within this process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "networkinventory/inventory.h"
#include "networkinventory/inventory_lock.h"

namespace kestrovan::networkinventory {

struct InventoryLock::State {
  std::unique_lock<std::mutex> process;
  int fd = -1;
};

InventoryLock::InventoryLock(const std::string& path) : state_(std::make_unique<State>()) {
  state_->process = std::unique_lock<std::mutex>(internal::InventoryPathMutex(path));
  // Without the folder or the lock file only the process lock is held: a
  // refresh must not fail for the lock's sake.
  if (base::MkdirAll(base::Dir(path), 0700)) return;
  std::string lock_path = path + ".lock";
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return;
  }
  state_->fd = fd;
}

InventoryLock::~InventoryLock() {
  // Closing the only descriptor of the open file releases the flock.
  if (state_->fd >= 0) ::close(state_->fd);
}

}  // namespace kestrovan::networkinventory
