// Windows half of InventoryLock: LockFileEx on a file beside the
// inventory, which also serialises separate handles within this process.
#include <windows.h>

#include <mutex>
#include <string>

#include "base/wide.h"
#include "networkinventory/inventory.h"
#include "networkinventory/inventory_lock.h"

namespace kestrovan::networkinventory {

namespace {

// Creates the folders leading to `file`. Failures are left to the open of
// the lock file, which then fails too.
void CreateParents(const std::wstring& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != L'/' && file[i] != L'\\') continue;
    // "C:" and the leading separators of "\\server\share" are no folders to make.
    if (file[i - 1] == L':' || file[i - 1] == L'/' || file[i - 1] == L'\\') continue;
    CreateDirectoryW(file.substr(0, i).c_str(), nullptr);
  }
}

}  // namespace

struct InventoryLock::State {
  std::unique_lock<std::mutex> process;
  HANDLE file = INVALID_HANDLE_VALUE;
};

InventoryLock::InventoryLock(const std::string& path) : state_(std::make_unique<State>()) {
  state_->process = std::unique_lock<std::mutex>(internal::InventoryPathMutex(path));
  // Without the lock file only the process lock is held: a refresh must
  // not fail for the lock's sake.
  std::wstring lock_path = base::Utf16(path + ".lock");
  if (lock_path.empty()) return;
  CreateParents(lock_path);
  HANDLE h = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(h);
    return;
  }
  state_->file = h;
}

InventoryLock::~InventoryLock() {
  if (state_->file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  UnlockFileEx(state_->file, 0, 1, 0, &at);
  CloseHandle(state_->file);
}

}  // namespace kestrovan::networkinventory
