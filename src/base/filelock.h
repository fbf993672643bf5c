// An advisory lock for one file's load-change-save sequence. Writers that
// load a whole file, change it and save it back lose each other's changes
// when they overlap; each holds a FileLock on the file's path around the
// whole sequence. Within the process a mutex per path serialises them;
// between processes (the command line and the running application) a lock
// on the file path + ".lock" does, which the system drops when a holder
// ends, however it ends.
//
// Threads: any thread; a thread must not take the lock of a path it holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/files.h"

namespace kestrovan::base {

class FileLock {
 public:
  // Blocks until the lock of `path` is held, creating the folders leading
  // to it with `folder_perm`. The lock file is never opened through a
  // symbolic link. Paths are compared as written: a process uses one
  // spelling of each path.
  FileLock(const std::string& path, FilePerm folder_perm);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Why other processes are not kept out (the lock file could not be
  // made, opened or locked); no error when they are. The lock within this
  // process is held either way, so callers may go on when a missing lock
  // file costs nothing worse than a lost race, or give up.
  const Error& error() const { return error_; }

 private:
  std::unique_lock<std::mutex> process_;
  // The locked file's descriptor or handle; -1 when none is held.
  intptr_t file_ = -1;
  Error error_;

  // The platform half: locks `lock_path` for other processes.
  void lockFile(const std::string& lock_path);
};

}  // namespace kestrovan::base
