/*
 * Turns a tool name into the path to start: a name with a directory part passes unchanged,
 * PowerShell gets its own folder, and others are tried in System32 before being left to the search
 * path.
 */
#include "winexec/command.h"

#include "base/strings.h"
#include "winexec/command_internal.h"

#include <cctype>

namespace kestrovan::winexec {
namespace {

bool IsAbsoluteWindowsPath(std::string_view p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
      (p[2] == '\\' || p[2] == '/'))
    return true;
  return !p.empty() && (p[0] == '\\' || p[0] == '/');
}

}  // namespace

std::string systemExecutable(std::string_view name, std::string_view system_root,
                             const std::function<bool(const std::string&)>& exists) {
  if (IsAbsoluteWindowsPath(name) || name.find_first_of("\\/") != std::string_view::npos) {
    return std::string(name);
  }
  std::string root = system_root.empty() ? "C:\\Windows" : std::string(system_root);
  // PowerShell does not sit directly in System32, so its path is built here, without asking
  // exists.
  if (base::AsciiEqualFold(name, "powershell") || base::AsciiEqualFold(name, "powershell.exe")) {
    return root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  }
  std::string exe(name);
  // The name has no separators here, so any dot is in its last element.
  if (exe.find('.') == std::string::npos) exe += ".exe";
  std::string candidate = root + "\\System32\\" + exe;
  // With an empty exists function the bare name is returned, so "tool" gives "tool.exe".
  if (exists && exists(candidate)) return candidate;
  return exe;
}

}  // namespace kestrovan::winexec
