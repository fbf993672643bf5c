// Windows half of the reports folder listing.
#include <windows.h>

#include <cerrno>

#include "base/files.h"
#include "base/wide.h"
#include "desktop/reports_dir.h"

namespace kestrovan::desktop {

base::Result<std::vector<std::string>> ListFiles(
    const std::string& folder, const std::function<bool(const std::string&)>& want) {
  WIN32_FIND_DATAW found;
  // The call already delivers the first entry in found, which is why the loop below tests for the
  // next one at its end.
  HANDLE h = FindFirstFileW(base::Utf16(folder + "/*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::vector<std::string>{};
    }
    // Windows codes are mapped to errno values so ErrnoText can word them; a plain file in place
    // of the folder becomes ENOTDIR.
    int err = code == ERROR_ACCESS_DENIED ? EACCES : code == ERROR_DIRECTORY ? ENOTDIR : EIO;
    return base::Error(base::ErrorKind::kIO, "open " + folder + ": " + base::ErrnoText(err));
  }
  std::vector<std::string> paths;
  do {
    std::string name = base::Utf8(found.cFileName);
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on.
    if (!want(name)) continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    paths.push_back(base::JoinPath(folder, name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return paths;
}

}  // namespace kestrovan::desktop
