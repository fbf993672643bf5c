// Linux half of FileLock: flock on the lock file, which also excludes a
// second open of it within this process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/filelock.h"
#include "base/files_internal.h"
#include "base/format.h"

namespace kestrovan::base {

void FileLock::lockFile(const std::string& lock_path) {
  int fd;
  // O_NOFOLLOW: a link planted at the name is refused, so no other file
  // is created or locked in its place.
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = PathError("open", lock_path, errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = Error(ErrorKind::kIO, Format("lock %s: not a regular file", lock_path));
    return;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    error_ = PathError("lock", lock_path, e);
    return;
  }
  file_ = fd;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the flock.
  if (file_ >= 0) ::close(static_cast<int>(file_));
}

}  // namespace kestrovan::base
