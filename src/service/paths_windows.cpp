// Windows half of the report path checks: the C runtime's wide-path
// calls, so errno reads as it does on Linux.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "base/files.h"
#include "base/format.h"
#include "base/wide.h"
#include "service/runner.h"

namespace kestrovan::service {

namespace {

bool IsDir(const struct _stat64& st) {
  return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
bool IsRegular(const struct _stat64& st) {
  return (st.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace

base::Error CheckOutputPath(const std::string& path) {
  auto bad = [&](const std::string& what) {
    return base::Error::Wrap(base::Format("report path %q %s", path, what), ErrOutputPath());
  };
  if (path.empty() || path.back() == '/') return bad("names a folder; give a file name");
  struct _stat64 st {};
  if (::_wstat64(base::Utf16(path).c_str(), &st) == 0) {
    if (IsDir(st)) return bad("is an existing folder; give a file name");
    // Saving renames a new file over the path: never over a device or pipe.
    if (!IsRegular(st)) return bad("is not a regular file");
  }
  // The nearest folder that exists must be one and be writable: the rest
  // of the folder part is created when the report is saved.
  std::string dir = base::Dir(path);
  while (::_wstat64(base::Utf16(dir).c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return bad(base::Format("cannot be written: folder %q: %s", dir, base::ErrnoText(errno)));
    }
    std::string up = base::Dir(dir);
    if (up == dir) break;
    dir = up;
  }
  if (!IsDir(st)) return bad(base::Format("cannot be written: %q is not a folder", dir));
  if (::_waccess(base::Utf16(dir).c_str(), 2) != 0) {
    return bad(base::Format("cannot be written: folder %q: %s", dir, base::ErrnoText(errno)));
  }
  return base::Error();
}

}  // namespace kestrovan::service
