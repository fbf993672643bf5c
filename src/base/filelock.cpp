// The in-process half of FileLock; the platform halves add the lock file.
#include "base/filelock.h"

#include <map>
#include <memory>

namespace kestrovan::base {

namespace {

// The mutex of one path, the same for every caller in this process.
// Entries are never removed: a process locks a handful of paths.
std::mutex& PathMutex(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> hold(guard);
  auto& m = mutexes[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

FileLock::FileLock(const std::string& path, FilePerm folder_perm) : process_(PathMutex(path)) {
  if ((error_ = MkdirAll(Dir(path), folder_perm))) return;
  lockFile(path + ".lock");
}

}  // namespace kestrovan::base
