// Linux half of the reports folder listing.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"
#include "desktop/reports_dir.h"

namespace kestrovan::desktop {

base::Result<std::vector<std::string>> ListFiles(
    const std::string& folder, const std::function<bool(const std::string&)>& want) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    // Only a missing folder counts as empty. A plain file at that path gives ENOTDIR and so an
    // error.
    if (errno == ENOENT) return std::vector<std::string>{};
    return base::Error(base::ErrorKind::kIO, "open " + folder + ": " + base::ErrnoText(errno));
  }
  std::vector<std::string> paths;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!want(name)) continue;
    std::string path = base::JoinPath(folder, name);
    bool dir = e->d_type == DT_DIR;
    // Some file systems leave the type unknown, so it is looked up. lstat does not follow links: a
    // link to a folder is kept here, and so is an entry whose lookup fails.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!dir) paths.push_back(std::move(path));
  }
  ::closedir(d);
  return paths;
}

}  // namespace kestrovan::desktop
