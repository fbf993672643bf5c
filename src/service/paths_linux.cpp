// Linux half of the report path checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/format.h"
#include "service/runner.h"

namespace kestrovan::service {

base::Error CheckOutputPath(const std::string& path) {
  auto bad = [&](const std::string& what) {
    return base::Error::Wrap(base::Format("report path %q %s", path, what), ErrOutputPath());
  };
  if (path.empty() || path.back() == '/') return bad("names a folder; give a file name");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return bad("is an existing folder; give a file name");
    // Saving renames a new file over the path: never over a device or pipe.
    if (!S_ISREG(st.st_mode)) return bad("is not a regular file");
  }
  // The nearest folder that exists must be one and be writable: the rest
  // of the folder part is created when the report is saved.
  std::string dir = base::Dir(path);
  while (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return bad(base::Format("cannot be written: folder %q: %s", dir, base::ErrnoText(errno)));
    }
    std::string up = base::Dir(dir);
    if (up == dir) break;
    dir = up;
  }
  if (!S_ISDIR(st.st_mode)) return bad(base::Format("cannot be written: %q is not a folder", dir));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return bad(base::Format("cannot be written: folder %q: %s", dir, base::ErrnoText(errno)));
  }
  return base::Error();
}

}  // namespace kestrovan::service
