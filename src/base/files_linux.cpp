// Linux half of the file helpers: plain POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/files.h"
#include "base/files_internal.h"
#include "base/format.h"

namespace kestrovan::base {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return PathError("read", path, EISDIR);
  }
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    size_t avail = data.capacity() - data.size();
    ssize_t n;
    if (avail >= sizeof buf) {
      // Read straight into the string's spare capacity.
      size_t old = data.size();
      data.resize(old + avail);
      n = ::read(fd, data.data() + old, avail);
      data.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      n = ::read(fd, buf, sizeof buf);
      if (n > 0) data.append(buf, static_cast<size_t>(n));
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
  }
  ::close(fd);
  return data;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes,
                                    std::string_view what) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return PathError("stat", path, e);
  }
  auto too_large = [&] {
    ::close(fd);
    return Error(ErrorKind::kInvalidInput, Format("%s is larger than the %d MB %s may have", path,
                                                  static_cast<int64_t>(max_bytes >> 20), what));
  };
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(ErrorKind::kInvalidInput, Format("%s is not a regular file", path));
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // The size may change while the file is read: room for one byte past the
  // limit tells a file that grew too far.
  for (;;) {
    if (got == data.size()) {
      if (data.size() > max_bytes) return too_large();
      data.resize(std::min(max_bytes + 1, std::max<size_t>(data.size() * 2, 65536)));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

Error MkdirAll(const std::string& dir, FilePerm perm) {
  if (dir.empty() || dir == ".") return Error();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = Dir(dir);
  if (parent != dir && parent != "/" && parent != ".") {
    if (auto err = MkdirAll(parent, perm)) return err;
  }
  if (::mkdir(dir.c_str(), perm) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return Error();
}

Error WriteFileAtomic(const std::string& path, std::string_view data, FilePerm perm) {
  if (auto err = MkdirAll(Dir(path), 0755)) return err;
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return PathError("open", tmp, errno);
  // A temporary file left by an earlier attempt keeps its own permissions;
  // never let it widen what `perm` allows (0600 files hold the user's data).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~perm) != 0) {
    ::fchmod(fd, st.st_mode & perm);
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return PathError("write", tmp, e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // From here on the temporary file is ours: a failure removes it, so no
  // stray ".tmp" is left beside the path.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return PathError("close", tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error(ErrorKind::kIO, Format("rename %s %s: %s", tmp, path, ErrnoText(e)));
  }
  return Error();
}

}  // namespace kestrovan::base
