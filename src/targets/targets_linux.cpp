// Linux half of FindTargets: the program's folder from /proc.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "base/files.h"
#include "targets/targets.h"

namespace kestrovan::targets {

std::string FindTargets() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir = n > 0 ? base::Dir(std::string(buf, static_cast<size_t>(n))) : ".";
  return FindTargets(
      [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
      },
      dir);
}

}  // namespace kestrovan::targets
