// Windows half of FileLock: LockFileEx on the lock file, which also
// excludes a second handle of it within this process.
#include <windows.h>

#include "base/filelock.h"
#include "base/format.h"
#include "base/wide.h"

namespace kestrovan::base {

void FileLock::lockFile(const std::string& lock_path) {
  std::wstring w = Utf16(lock_path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the name itself,
  // which is then refused, instead of the file it points to.
  HANDLE h =
      CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = Error(ErrorKind::kIO, Format("open %s: Windows error %d", lock_path,
                                          static_cast<int64_t>(GetLastError())));
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    error_ = Error(ErrorKind::kIO, Format("lock %s: not a regular file", lock_path));
    return;
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    error_ = Error(ErrorKind::kIO,
                   Format("lock %s: Windows error %d", lock_path, static_cast<int64_t>(code)));
    return;
  }
  file_ = reinterpret_cast<intptr_t>(h);
}

FileLock::~FileLock() {
  if (file_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(file_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

}  // namespace kestrovan::base
