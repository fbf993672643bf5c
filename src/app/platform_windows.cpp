// The user's configuration directory and the default handler on Windows.
// windows.h first: the shell headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "app/platform.h"
#include "base/wide.h"

namespace kestrovan::app {

base::Result<std::string> UserConfigDir() {
  // The roaming application-data folder.
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    if (path != nullptr) CoTaskMemFree(path);
    return base::Error(base::ErrorKind::kNotFound,
                       "the roaming application-data folder is not defined");
  }
  std::string out = base::Utf8(path);
  CoTaskMemFree(path);
  if (out.empty())
    return base::Error(base::ErrorKind::kNotFound,
                       "the roaming application-data folder is not defined");
  return out;
}

void OpenWithDefaultHandler(const std::string& url) {
  ShellExecuteW(nullptr, L"open", base::Utf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kestrovan::app
