// The user's configuration directory and the default handler on Linux.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/platform.h"

extern char** environ;

namespace kestrovan::app {

base::Result<std::string> UserConfigDir() {
  // A relative XDG_CONFIG_HOME is not meant to be used (the base directory
  // rules say so); fall back as if it were unset.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return base::Error(base::ErrorKind::kNotFound, "neither $XDG_CONFIG_HOME nor $HOME is defined");
  }
  return std::string(home) + "/.config";
}

void OpenWithDefaultHandler(const std::string& url) {
  // The desktop's opener, with the address as its one argument.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return;
  }
  // Reaped beside the caller so no zombie is left; the opener returns soon.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace kestrovan::app
