// Linux half of the file helpers: plain POSIX calls.
#include <fcntl.h>
#include <stdio.h>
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

namespace {

// Writes all of `data` to `fd`; 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes `data` to a new temporary file beside `path`, on disk and closed,
// and returns its name; on failure nothing is left behind.
Result<std::string> WriteTemp(const std::string& path, std::string_view data, FilePerm perm) {
  if (auto err = MkdirAll(Dir(path), 0755)) return err;
  for (int attempt = 1;; ++attempt) {
    std::string tmp = TempName(path);
    // O_EXCL refuses any existing name, a planted link included, so nothing
    // another user or writer prepared is ever written through.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(perm));
    if (fd < 0) {
      int e = errno;
      if (e == EINTR || (e == EEXIST && attempt < kTempAttempts)) continue;
      return PathError("open", tmp, e);
    }
    // From here on the file is ours: a failure removes it.
    const char* op = "write";
    int e = WriteAll(fd, data);
    if (e == 0 && ::fsync(fd) != 0) {
      op = "sync";
      e = errno;
    }
    if (::close(fd) != 0 && e == 0) {
      op = "close";
      e = errno;
    }
    if (e != 0) {
      ::unlink(tmp.c_str());
      return PathError(op, tmp, e);
    }
    return tmp;
  }
}

Error RenameError(const std::string& tmp, const std::string& path, int e) {
  std::string text = Format("rename %s %s: %s", tmp, path, ErrnoText(e));
  if (e == EEXIST) return Error::Wrap(std::move(text), ErrExist());
  return Error(ErrorKind::kIO, std::move(text));
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, FilePerm perm) {
  auto written = WriteTemp(path, data, perm);
  if (!written.ok()) return written.error();
  const std::string& tmp = written.value();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return RenameError(tmp, path, e);
  }
  return Error();
}

Error WriteFileNew(const std::string& path, std::string_view data, FilePerm perm) {
  auto written = WriteTemp(path, data, perm);
  if (!written.ok()) return written.error();
  const std::string& tmp = written.value();
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return Error();
  }
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace rename: a hard link also fails
    // on any existing name, and the temporary name then goes.
    e = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  ::unlink(tmp.c_str());
  if (e != 0) return RenameError(tmp, path, e);
  return Error();
}

}  // namespace kestrovan::base
