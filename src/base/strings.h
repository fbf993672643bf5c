// Small text helpers shared across packages. ASCII only: the texts they
// compare are protocol keywords, header names and codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::base {

// Lower-cases ASCII letters; other bytes are kept.
std::string AsciiLower(std::string s);
char AsciiLower(char c);
// Equal when ASCII letters are compared without regard to case.
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, ASCII letters compared without case.
bool AsciiHasPrefixFold(std::string_view text, std::string_view prefix);
// `s` without the run of `c` at its end ("https://p.test//" -> "https://p.test").
std::string TrimTrailing(std::string s, char c);
// Whether a host is written as an address (dotted IPv4, or IPv6 with its
// colons) rather than as a name that needs a lookup.
bool IsIPLiteral(std::string_view host);
// The words of a line of tool output: the runs between ASCII white space.
std::vector<std::string_view> Fields(std::string_view line);

}  // namespace kestrovan::base
