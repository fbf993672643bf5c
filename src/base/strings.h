// Small text helpers shared across packages. ASCII only where they compare
// protocol keywords, header names and codes; UTF-8 checks, and Unicode case
// folding for names people chose, for text that comes from outside.
#pragma once

#include <cstddef>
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
// `parts` with `sep` between each two ("a, b, c"); empty parts keep their place.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// The words of a line of tool output: the runs between ASCII white space.
std::vector<std::string_view> Fields(std::string_view line);

// The length of the well-formed UTF-8 sequence at `i` (i < s.size()), or 0
// when the bytes there are not one: overlong forms, surrogates and code
// points above U+10FFFF are not.
size_t Utf8SequenceLength(std::string_view s, size_t i);
// Whether all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// The code point of the well-formed sequence of `n` bytes at `i` (n from
// Utf8SequenceLength).
char32_t DecodeUtf8(std::string_view s, size_t i, size_t n);
// Appends `cp` (a scalar value) encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Simple Unicode case folding of one code point, one in and one out:
// U+00DF stays, U+1E9E becomes U+00DF, final sigma becomes sigma. Covers
// Latin, Greek, Cyrillic, Armenian, Georgian and the fullwidth Latin
// letters; any other code point is its own folding.
char32_t FoldCodePoint(char32_t cp);
// `utf8` with every code point folded, to compare names people chose
// without regard to case. Bytes that are not well-formed UTF-8 are kept.
std::string FoldCase(std::string_view utf8);

// The formatting characters that reorder the text around them: embeddings,
// overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the marks
// U+200E, U+200F, U+061C.
bool IsBidiControl(char32_t cp);

}  // namespace kestrovan::base
