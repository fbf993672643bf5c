// Windows half of FindTargets: the program's folder from its module path.
#include <windows.h>

#include <string>

#include "base/files.h"
#include "base/wide.h"
#include "targets/targets.h"

namespace kestrovan::targets {

namespace {

// The running program's folder with '/' separators (Dir splits on '/';
// Windows takes either), or "." when it cannot be found.
std::string ProgramDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    // Truncated: long paths can exceed MAX_PATH.
    if (buf.size() >= 32768) return ".";
    buf.resize(buf.size() * 2);
  }
  std::string path = base::Utf8(buf);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return base::Dir(path);
}

}  // namespace

std::string FindTargets() {
  return FindTargets(
      [](const std::string& p) {
        return GetFileAttributesW(base::Utf16(p).c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      ProgramDir());
}

}  // namespace kestrovan::targets
