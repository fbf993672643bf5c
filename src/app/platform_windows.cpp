// The user's configuration directory and the default handler on Windows.
// windows.h first: the shell headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "app/platform.h"

namespace kestrovan::app {

namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

base::Result<std::string> UserConfigDir() {
  // The roaming application-data folder.
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    if (path != nullptr) CoTaskMemFree(path);
    return base::Error("the roaming application-data folder is not defined");
  }
  std::string out = Narrow(path);
  CoTaskMemFree(path);
  if (out.empty()) return base::Error("the roaming application-data folder is not defined");
  return out;
}

void OpenWithDefaultHandler(const std::string& url) {
  ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kestrovan::app
