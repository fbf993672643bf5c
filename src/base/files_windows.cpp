// Windows half of the file helpers: the C runtime's wide-path calls, so
// errno (and with it the error texts) means what it means on Linux.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/files.h"
#include "base/files_internal.h"
#include "base/format.h"
#include "base/wide.h"

namespace kestrovan::base {

namespace {

// The CRT reads and writes at most INT_MAX bytes per call.
constexpr size_t kMaxChunk = 1u << 30;

int ReadSome(int fd, char* p, size_t n) {
  return ::_read(fd, p, static_cast<unsigned>(std::min(n, kMaxChunk)));
}

bool IsDir(const struct _stat64& st) {
  return (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// The parent of a folder for MkdirAll; empty when there is nothing above
// it to create ("C:", "\\server\share", a bare name).
std::string ParentFolder(const std::string& dir) {
  auto sep = dir.find_last_of("/\\");
  if (sep == std::string::npos || sep == 0) return "";
  std::string p = dir.substr(0, sep);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  if (p.back() == ':' || p.back() == '/' || p.back() == '\\') return "";
  return p;
}

// The errno that a few Win32 failures stand for, as the C runtime maps
// them, so MoveFileEx and CreateFile report what rename and open would;
// EIO otherwise.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// How long a write waits out another writer's replace, or a reader that
// holds the file without letting it be replaced, before it fails.
constexpr int kBusyRetries = 100;
constexpr DWORD kBusyWaitMs = 10;

bool Busy(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

// Opens `w` for reading as a CRT descriptor, sharing it with writers that
// replace it meanwhile (the reader keeps the version it opened); -1 with
// errno set on failure. A file held by a replace in progress is waited for.
int OpenToRead(const std::wstring& w) {
  for (int attempt = 1;; ++attempt) {
    HANDLE h =
        CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
      if (fd < 0) CloseHandle(h);
      return fd;
    }
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION && attempt < kBusyRetries) {
      Sleep(kBusyWaitMs);
      continue;
    }
    errno = ErrnoOf(code);
    return -1;
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  std::wstring w = Utf16(path);
  struct _stat64 st {};
  // Opening a folder fails on Windows with a reason that says less.
  if (::_wstat64(w.c_str(), &st) == 0 && IsDir(st)) return PathError("read", path, EISDIR);
  int fd = OpenToRead(w);
  if (fd < 0) return PathError("open", path, errno);
  std::string data;
  if (::_fstat64(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    int n = ReadSome(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      int e = errno;
      ::_close(fd);
      return PathError("read", path, e);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::_close(fd);
  return data;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes,
                                    std::string_view what) {
  std::wstring w = Utf16(path);
  int fd = OpenToRead(w);
  if (fd < 0) {
    // A folder cannot be opened here; say what Linux says of it.
    struct _stat64 st {};
    if (errno == EACCES && ::_wstat64(w.c_str(), &st) == 0 && IsDir(st)) {
      return Error(ErrorKind::kInvalidInput, Format("%s is not a regular file", path));
    }
    return PathError("open", path, errno);
  }
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) {
    int e = errno;
    ::_close(fd);
    return PathError("stat", path, e);
  }
  auto too_large = [&] {
    ::_close(fd);
    return Error(ErrorKind::kInvalidInput, Format("%s is larger than the %d MB %s may have", path,
                                                  static_cast<int64_t>(max_bytes >> 20), what));
  };
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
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
    int n = ReadSome(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0) {
      int e = errno;
      ::_close(fd);
      return PathError("read", path, e);
    }
    got += static_cast<size_t>(n);
  }
  ::_close(fd);
  data.resize(got);
  return data;
}

Error MkdirAll(const std::string& dir, FilePerm perm) {
  if (dir.empty() || dir == ".") return Error();
  std::wstring w = Utf16(dir);
  struct _stat64 st {};
  if (::_wstat64(w.c_str(), &st) == 0) {
    if (IsDir(st)) return Error();
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = ParentFolder(dir);
  if (!parent.empty()) {
    if (auto err = MkdirAll(parent, perm)) return err;
  }
  if (::_wmkdir(w.c_str()) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return Error();
}

namespace {

// Writes `data` to a new temporary file beside `path`, on disk and closed,
// and returns its name; on failure nothing is left behind.
Result<std::string> WriteTemp(const std::string& path, std::string_view data, FilePerm perm) {
  if (auto err = MkdirAll(Dir(path), 0755)) return err;
  int mode = (perm & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD;
  for (int attempt = 1;; ++attempt) {
    std::string tmp = TempName(path);
    std::wstring wtmp = Utf16(tmp);
    // _O_EXCL creates with CREATE_NEW, which refuses any existing name, a
    // planted link included.
    int fd =
        ::_wopen(wtmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, mode);
    if (fd < 0) {
      int e = errno;
      if (e == EEXIST && attempt < kTempAttempts) continue;
      return PathError("open", tmp, e);
    }
    // From here on the file is ours: a failure removes it.
    const char* op = "write";
    int e = 0;
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      int n = ::_write(fd, p, static_cast<unsigned>(std::min(left, kMaxChunk)));
      if (n < 0) {
        e = errno;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (e == 0 && ::_commit(fd) != 0) {
      op = "sync";
      e = errno;
    }
    if (::_close(fd) != 0 && e == 0) {
      op = "close";
      e = errno;
    }
    if (e != 0) {
      ::_wunlink(wtmp.c_str());
      return PathError(op, tmp, e);
    }
    return tmp;
  }
}

// Moves the temporary file to `path`, replacing what is there or not.
Error MoveInto(const std::string& tmp, const std::string& path, bool replace) {
  std::wstring wtmp = Utf16(tmp);
  std::wstring wpath = Utf16(path);
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  DWORD code = 0;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(wtmp.c_str(), wpath.c_str(), flags)) return Error();
    code = GetLastError();
    // Another writer's replace of the same path, or a program that opened
    // the file without letting it be replaced, holds it for a moment.
    if (!Busy(code) || attempt == kBusyRetries) break;
    Sleep(kBusyWaitMs);
  }
  int e = ErrnoOf(code);
  ::_wunlink(wtmp.c_str());
  std::string text = Format("rename %s %s: %s", tmp, path, ErrnoText(e));
  if (e == EEXIST) return Error::Wrap(std::move(text), ErrExist());
  return Error(ErrorKind::kIO, std::move(text));
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, FilePerm perm) {
  auto written = WriteTemp(path, data, perm);
  if (!written.ok()) return written.error();
  const std::string& tmp = written.value();
  // The CRT's rename refuses an existing target; this replaces it in one step.
  return MoveInto(tmp, path, true);
}

Error WriteFileNew(const std::string& path, std::string_view data, FilePerm perm) {
  auto written = WriteTemp(path, data, perm);
  if (!written.ok()) return written.error();
  const std::string& tmp = written.value();
  return MoveInto(tmp, path, false);
}

}  // namespace kestrovan::base
