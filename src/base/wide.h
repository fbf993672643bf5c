// UTF-8 <-> UTF-16 for the Windows halves, whose API takes wide strings
// while the rest of the program speaks UTF-8. Defined in wide_windows.cpp.
#pragma once

#include <string>
#include <string_view>

namespace kestrovan::base {

std::wstring Utf16(std::string_view s);
std::string Utf8(std::wstring_view w);

}  // namespace kestrovan::base
