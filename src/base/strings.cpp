/*
 * Compares, splits, checks and folds text held as bytes. The ASCII helpers work byte by byte and
 * leave bytes from 0x80 up alone. The Unicode part is built on Utf8SequenceLength, which decides
 * whether a sequence is well formed and how long it is; DecodeUtf8 and AppendUtf8 check nothing
 * themselves and rely on that. FoldCase joins them: measure, decode, look up the code point in
 * kFoldRuns, encode again. Apart from that constant table there is no shared state.
 */
#include "base/strings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kestrovan::base {

// Plain range checks instead of tolower, so the locale has no say, and bytes of UTF-8 sequences
// pass unchanged whether char is signed or not.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string s) {
  for (auto& c : s) c = AsciiLower(c);
  return s;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so different sizes cannot match. The loop also needs this, as
  // it indexes `b` up to the size of `a`.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool AsciiHasPrefixFold(std::string_view text, std::string_view prefix) {
  // An empty prefix matches any text, even an empty one.
  return text.size() >= prefix.size() && AsciiEqualFold(text.substr(0, prefix.size()), prefix);
}

std::string TrimTrailing(std::string s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

bool IsIPLiteral(std::string_view host) {
  // A colon alone decides here, so the host must be passed without its port.
  if (host.find(':') != std::string_view::npos) return true;
  int parts = 0;
  while (true) {
    // When no dot is left, `dot` is npos: substr then takes the rest, and the loop ends after this
    // part.
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    // The empty check refuses "1..2.3" and a dot at the end. At most three digits keep `v` at 999
    // or less, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // "10.0.1" has only three parts and so counts as a name.
  return parts == 4;
}

// The results are views into `line` and are valid only as long as its buffer is.
std::vector<std::string_view> Fields(std::string_view line) {
  // A fixed set: isspace would depend on the locale and is undefined for negative char values.
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    // White space at the end of the line leaves an empty run, which is not a word.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Tests the index and not whether `out` is empty, or an empty first part would lose its
    // separator: "", "b", "" with "|" gives "|b|".
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The lead byte sets the length and the range of the second byte; further bytes must be
// 0x80..0xBF. E2 82 AC gives 3. E0 80 AF gives 0, since after E0 the second byte must be at least
// A0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // A continuation byte without a lead, C0, C1, or F5 and above.
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text is refused here,
  // not read past the end.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t DecodeUtf8(std::string_view s, size_t i, size_t n) {
  // Goes through uint8_t because a signed char would extend its sign into the high bits of the
  // code point.
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
  if (n == 1) return byte(0);
  // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For E2 82 AC, `cp` goes 0x2, 0x82, 0x20AC.
  char32_t cp = byte(0) & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return cp;
}

// The limits pick the shortest form, the only one Utf8SequenceLength accepts. U+20AC takes the
// third branch and gives E2 82 AC. A surrogate would be encoded without complaint but refused when
// read back.
void AppendUtf8(std::string& out, char32_t cp) {
  auto put = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

namespace {

// A run of capitals and what they fold to: every code point of
// [first, last] moves by `delta`, or, for `alternate` runs (the
// capital-small pairs that interleave), only first, first + 2, ...
// Sorted by `first`, runs never overlap; built from the case-folding rules
// of the Unicode character database (its C and S mappings).
struct FoldRun {
  // `last` is inclusive; in an alternate run it may be a small letter, which stays as it is.
  char32_t first, last;
  int32_t delta;
  bool alternate;
};

// FoldCodePoint tests a single run, so an entry out of order or overlapping another would make
// letters miss their folding. Folding is one step, so a target must not itself be moved by a run:
// U+01C4 moves by 2 to reach U+01C6, past the title case form between them.
constexpr FoldRun kFoldRuns[] = {
    // Basic Latin and Latin-1 Supplement.
    {0x0041, 0x005A, 32, false},
    {0x00B5, 0x00B5, 775, false},  // micro sign to Greek mu
    {0x00C0, 0x00D6, 32, false},
    {0x00D8, 0x00DE, 32, false},
    // Latin Extended-A. U+0130 (dotted capital I) has only a full or a
    // Turkic folding and stays.
    {0x0100, 0x012F, 1, true},
    {0x0132, 0x0137, 1, true},
    {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},
    {0x0178, 0x0178, -121, false},  // to U+00FF
    {0x0179, 0x017E, 1, true},
    {0x017F, 0x017F, -268, false},  // long s to s
    // Latin Extended-B.
    {0x0181, 0x0181, 210, false},
    {0x0182, 0x0185, 1, true},
    {0x0186, 0x0186, 206, false},
    {0x0187, 0x0187, 1, false},
    {0x0189, 0x018A, 205, false},
    {0x018B, 0x018B, 1, false},
    {0x018E, 0x018E, 79, false},
    {0x018F, 0x018F, 202, false},
    {0x0190, 0x0190, 203, false},
    {0x0191, 0x0191, 1, false},
    {0x0193, 0x0193, 205, false},
    {0x0194, 0x0194, 207, false},
    {0x0196, 0x0196, 211, false},
    {0x0197, 0x0197, 209, false},
    {0x0198, 0x0198, 1, false},
    {0x019C, 0x019C, 211, false},
    {0x019D, 0x019D, 213, false},
    {0x019F, 0x019F, 214, false},
    {0x01A0, 0x01A5, 1, true},
    {0x01A6, 0x01A6, 218, false},
    {0x01A7, 0x01A7, 1, false},
    {0x01A9, 0x01A9, 218, false},
    {0x01AC, 0x01AC, 1, false},
    {0x01AE, 0x01AE, 218, false},
    {0x01AF, 0x01AF, 1, false},
    {0x01B1, 0x01B2, 217, false},
    {0x01B3, 0x01B5, 1, true},
    {0x01B7, 0x01B7, 219, false},
    {0x01B8, 0x01B8, 1, false},
    {0x01BC, 0x01BC, 1, false},
    // The digraphs: capital and title case both fold to the small one.
    {0x01C4, 0x01C4, 2, false},
    {0x01C5, 0x01C5, 1, false},
    {0x01C7, 0x01C7, 2, false},
    {0x01C8, 0x01C8, 1, false},
    {0x01CA, 0x01CA, 2, false},
    {0x01CB, 0x01DB, 1, true},
    {0x01DE, 0x01EF, 1, true},
    {0x01F1, 0x01F1, 2, false},
    {0x01F2, 0x01F4, 1, true},
    {0x01F6, 0x01F6, -97, false},
    {0x01F7, 0x01F7, -56, false},
    {0x01F8, 0x021F, 1, true},
    {0x0220, 0x0220, -130, false},
    {0x0222, 0x0233, 1, true},
    {0x023A, 0x023A, 10795, false},
    {0x023B, 0x023B, 1, false},
    {0x023D, 0x023D, -163, false},
    {0x023E, 0x023E, 10792, false},
    {0x0241, 0x0241, 1, false},
    {0x0243, 0x0243, -195, false},
    {0x0244, 0x0244, 69, false},
    {0x0245, 0x0245, 71, false},
    {0x0246, 0x024F, 1, true},
    // Greek and Coptic (the combining iota subscript folds to iota).
    {0x0345, 0x0345, 116, false},
    {0x0370, 0x0373, 1, true},
    {0x0376, 0x0376, 1, false},
    {0x037F, 0x037F, 116, false},
    {0x0386, 0x0386, 38, false},
    {0x0388, 0x038A, 37, false},
    {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false},
    {0x03C2, 0x03C2, 1, false},  // final sigma
    {0x03CF, 0x03CF, 8, false},
    {0x03D0, 0x03D0, -30, false},
    {0x03D1, 0x03D1, -25, false},
    {0x03D5, 0x03D5, -15, false},
    {0x03D6, 0x03D6, -22, false},
    {0x03D8, 0x03EF, 1, true},
    {0x03F0, 0x03F0, -54, false},
    {0x03F1, 0x03F1, -48, false},
    {0x03F4, 0x03F4, -60, false},
    {0x03F5, 0x03F5, -64, false},
    {0x03F7, 0x03F7, 1, false},
    {0x03F9, 0x03F9, -7, false},
    {0x03FA, 0x03FA, 1, false},
    {0x03FD, 0x03FF, -130, false},
    // Cyrillic and its supplement.
    {0x0400, 0x040F, 80, false},
    {0x0410, 0x042F, 32, false},
    {0x0460, 0x0481, 1, true},
    {0x048A, 0x04BF, 1, true},
    {0x04C0, 0x04C0, 15, false},
    {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},
    // Armenian.
    {0x0531, 0x0556, 48, false},
    // Georgian capitals to the small letters of Georgian Supplement.
    {0x10A0, 0x10C5, 7264, false},
    {0x10C7, 0x10C7, 7264, false},
    {0x10CD, 0x10CD, 7264, false},
    // Latin Extended Additional. U+1E96..U+1E9A have only full foldings.
    {0x1E00, 0x1E95, 1, true},
    {0x1E9B, 0x1E9B, -58, false},    // long s with dot to U+1E61
    {0x1E9E, 0x1E9E, -7615, false},  // capital sharp s to U+00DF
    {0x1EA0, 0x1EFF, 1, true},
    // Letterlike symbols that are letters: ohm, kelvin and angstrom signs.
    {0x2126, 0x2126, -7517, false},
    {0x212A, 0x212A, -8383, false},
    {0x212B, 0x212B, -8262, false},
    // Fullwidth Latin capitals.
    {0xFF21, 0xFF3A, 32, false},
};

}  // namespace

char32_t FoldCodePoint(char32_t cp) {
  // Finds the first run that starts after `cp`; the one before it is the only run that can hold
  // `cp`. U+0102 lands in the run from U+0100 at distance 2 and becomes U+0103, while U+0101 is at
  // an odd distance and stays.
  auto next = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                               [](char32_t c, const FoldRun& run) { return c < run.first; });
  // Below the first run there is no earlier element for std::prev to reach.
  if (next == std::begin(kFoldRuns)) return cp;
  const FoldRun& run = *std::prev(next);
  if (cp > run.last || (run.alternate && (cp - run.first) % 2 != 0)) return cp;
  // Signed arithmetic, since a delta may be negative: 0x212A is 8490, less 8383 is 107, the letter
  // k.
  return static_cast<char32_t>(static_cast<int32_t>(cp) + run.delta);
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  // Only an estimate, as folding can change the byte length: U+212A shrinks from three bytes to
  // one, U+023A grows from two to three. Offsets into the input do not carry over to the result.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) {
      // Copies one bad byte and tries again at the next, so letters right after it still fold.
      out.push_back(utf8[i++]);
      continue;
    }
    AppendUtf8(out, FoldCodePoint(DecodeUtf8(utf8, i, n)));
    i += n;
  }
  return out;
}

// Takes a decoded code point, not a byte of UTF-8 text.
bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

}  // namespace kestrovan::base
