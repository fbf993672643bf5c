// File helpers with the error texts users see: "open PATH: reason".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::base {

// The cause of every error here about a path that does not exist (compare
// with Error::Is).
const Error& ErrNotExist();
// The cause of every error here about a path that is already taken.
const Error& ErrExist();

// Permission bits in the POSIX octal form (0644). Windows keeps only
// whether the owner may write.
using FilePerm = unsigned;

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

// Reads the whole file when it is a regular file of at most `max_bytes`
// (stated in whole MB in the error, e.g. "PATH is larger than the 64 MB
// a report may have" with `what` = "a report"). A FIFO, device or folder is
// refused without reading, and the open never blocks on a FIFO.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes,
                                    std::string_view what);

// Creates `dir` and any missing parents with `perm`; an existing folder is fine.
Error MkdirAll(const std::string& dir, FilePerm perm);

// Writes `data` to a temporary file of its own beside `path` (path +
// ".tmp-" and random letters, created with `perm`, never an existing file
// or a symbolic link), flushes it to disk, then renames it over `path`:
// readers never see a half-written file, and of writers racing on one path
// the last rename wins with a whole file. Missing folders are created
// (0755). On failure the final path is untouched and the temporary file is
// removed.
Error WriteFileAtomic(const std::string& path, std::string_view data, FilePerm perm);

// As WriteFileAtomic, but only while nothing (not even a dangling link) is
// at `path`: the name is taken in one step, so of writers racing for one
// name exactly one gets it; the others get an error that Is ErrExist().
Error WriteFileNew(const std::string& path, std::string_view data, FilePerm perm);

// The folder part of a path ("." when there is none).
std::string Dir(const std::string& path);
// Joins path elements with "/".
std::string JoinPath(const std::string& a, const std::string& b);

// The system's reason for errno `err`, in lower case ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace kestrovan::base
