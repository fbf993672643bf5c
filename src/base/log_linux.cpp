// Linux half of the logger: the file is a plain descriptor.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/files.h"
#include "base/log.h"

namespace kestrovan::base {

Result<std::unique_ptr<Logger>> Logger::Open(const std::string& path, unsigned perm) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return base::Error(ErrorKind::kIO, "open " + path + ": " + ErrnoText(errno));
  auto l = std::make_unique<Logger>(fd);
  l->owned_ = true;
  return l;
}

Logger::~Logger() {
  if (owned_) ::close(fd_);
}

void Logger::WriteAll(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written must not stop the program
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kestrovan::base
