// For the winexec package's own files and tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrovan::winexec {

// The Windows rule for where a system tool lives. Pure: the system root
// (the SystemRoot variable; "C:\Windows" when empty) and the file check are
// given, so the rule can be checked anywhere.
std::string systemExecutable(std::string_view name, std::string_view system_root,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace kestrovan::winexec
