// Windows half of the logger: a C runtime descriptor, so standard error is
// descriptor 2 as on Linux.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/log.h"
#include "base/wide.h"

namespace kestrovan::base {

Result<std::unique_ptr<Logger>> Logger::Open(const std::string& path, unsigned perm) {
  int mode = (perm & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD;
  int fd = ::_wopen(Utf16(path).c_str(),
                    _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, mode);
  if (fd < 0) return base::Error(ErrorKind::kIO, "open " + path + ": " + ErrnoText(errno));
  auto l = std::make_unique<Logger>(fd);
  l->owned_ = true;
  return l;
}

Logger::~Logger() {
  if (owned_) ::_close(fd_);
}

void Logger::WriteAll(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    int n = ::_write(fd_, p, static_cast<unsigned>(std::min<size_t>(left, 1u << 30)));
    if (n <= 0) return;  // a log that cannot be written must not stop the program
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kestrovan::base
