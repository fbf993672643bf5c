/*
 * Builds message text from a printf-like template and typed arguments, without handing floats to
 * printf. FormatArgs walks the template once, parses each specifier into a Spec and takes the next
 * argument in order; the argument's kind, more than the verb, decides how it is written. Text and
 * error messages go through AppendQuoted for %q, numbers through PrintfNumber, which sends floats
 * to std::to_chars, directly or by way of FloatText, and integers to snprintf. Pad then adds the
 * width, except to numbers that already carry theirs. Nothing is kept between calls.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/strings.h"

namespace kestrovan::base {

namespace {

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t c;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 80 decodes
  // to 0 with n = 2, below 0x80. Surrogates and values above 0x10FFFF fail too, and *cp stays
  // unwritten.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 0) {
      // Only this one byte is escaped and decoding restarts at the next, so good text after a bad
      // byte survives: E0 before a space gives \xe0, then the space.
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 15]);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
                   IsBidiControl(cp)) {
          // Holds the longest result: backslash, u, eight hex digits and the terminator make 11.
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

// A parsed specifier without its verb. -1 means "not given", which for precision differs from 0:
// %f prints six decimals, %.0f none.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
};

// Fills with spaces up to the width, counted in bytes. An absent width (-1) makes pad negative, so
// nothing is added.
void Pad(std::string& out, std::string_view text, const Spec& spec) {
  int pad = spec.width - static_cast<int>(text.size());
  bool left = spec.flags.find('-') != std::string::npos;
  if (pad > 0 && !left) out.append(static_cast<size_t>(pad), ' ');
  out.append(text);
  if (pad > 0 && left) out.append(static_cast<size_t>(pad), ' ');
}

bool HasFlag(const Spec& spec, char flag) {
  return spec.flags.find(flag) != std::string::npos;
}

// `v` as printf's %f, %e or %g (upper case for F, E, G) writes it in the
// "C" locale, whatever locale the process is in: the decimal separator is
// always a point. printf itself follows LC_NUMERIC, which the programs take
// from the user, and a decimal comma in a report, a log or a style sheet
// is read wrongly or not at all.
std::string FloatText(const Spec& spec, char verb, double v) {
  char lower = static_cast<char>(verb | 0x20);
  bool alt = HasFlag(spec, '#');
  int precision = spec.precision < 0 ? 6 : spec.precision;
  // Room for the 309 integer digits of the largest double, the point, the
  // requested digits and an exponent.
  std::string buf(330 + static_cast<size_t>(precision), '\0');
  // to_chars ignores the locale and writes no terminator, so the text ends at r.ptr. Its error
  // code is not read: buf must stay large enough for every call below.
  auto write = [&](std::chars_format fmt, int digits) {
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, digits);
    return std::string(buf.data(), r.ptr);
  };
  std::string text;
  bool finite = std::isfinite(v);
  if (!finite) {
    text = write(std::chars_format::fixed, 0);  // "inf", "-inf", "nan", "-nan"
  } else if (lower == 'f') {
    text = write(std::chars_format::fixed, precision);
    if (alt && precision == 0) text += '.';
  } else if (lower == 'e') {
    text = write(std::chars_format::scientific, precision);
    if (alt && precision == 0) {
      // The point belongs before the exponent: 100 under %#.0e goes from "1e+02" to "1.e+02".
      size_t e = text.find('e');
      text = text.substr(0, e) + '.' + text.substr(e);
    }
  } else {
    // %g: P significant digits; fixed when the exponent X of the value
    // rounded to P digits satisfies P > X >= -4, else scientific; trailing
    // zeros dropped unless '#'.
    int p = precision == 0 ? 1 : precision;
    // Written in scientific form first because rounding can raise the exponent: 999999.5 at P = 6
    // becomes "1.00000e+06", so X is 6, not 5, and the scientific form stays.
    std::string sci = write(std::chars_format::scientific, p - 1);
    std::string_view exp(sci);
    exp.remove_prefix(exp.find('e') + 1);
    // from_chars accepts no plus sign, so the sign is read by hand and skipped.
    bool negative = exp[0] == '-';
    int x = 0;
    std::from_chars(exp.data() + 1, exp.data() + exp.size(), x);
    if (negative) x = -x;
    if (p > x && x >= -4) {
      // P significant digits leave P - 1 - X decimals: 100 at P = 6 has X = 2, giving "100.000",
      // trimmed to "100" below.
      text = write(std::chars_format::fixed, p - 1 - x);
    } else {
      text = std::move(sci);
    }
    size_t e = text.find('e');
    std::string exponent = e == std::string::npos ? "" : text.substr(e);
    std::string mantissa = text.substr(0, e);
    // Without a point the zeros are integer digits and must stay: %.3g of 100 is "100". The
    // exponent was split off so its zeros are not touched either.
    if (!alt && mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    } else if (alt && mantissa.find('.') == std::string::npos) {
      mantissa += '.';
    }
    text = mantissa + exponent;
  }
  // Done last, since the searches above look for a lower-case 'e'.
  if (verb != lower) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  std::string sign;
  // The sign comes from the text, not from comparing v with 0, so -0.0 keeps its minus.
  if (text[0] == '-') {
    sign = text.substr(0, 1);
    text.erase(0, 1);
  } else if (HasFlag(spec, '+')) {
    sign = std::string(1, '+');
  } else if (HasFlag(spec, ' ')) {
    sign = std::string(1, ' ');
  }
  size_t length = sign.size() + text.size();
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (length >= width) return sign + text;
  // '-' wins over '0', and infinities and NaN never get zeros. Zeros go after the sign: -2.5 under
  // %09.2f is "-00002.50".
  if (HasFlag(spec, '-')) return sign + text + std::string(width - length, ' ');
  if (HasFlag(spec, '0') && finite) return sign + std::string(width - length, '0') + text;
  return std::string(width - length, ' ') + sign + text;
}

std::string PrintfNumber(const Spec& spec, char verb, const FormatArg& a) {
  bool float_verb = std::string_view("fFeEgG").find(verb) != std::string_view::npos;
  if (a.kind() == FormatArg::Kind::kFloat || float_verb) {
    double v = a.kind() == FormatArg::Kind::kInt    ? static_cast<double>(a.int_value())
               : a.kind() == FormatArg::Kind::kUint ? static_cast<double>(a.uint_value())
                                                    : a.float_value();
    if (verb == 'v' && spec.precision < 0) {
      // Shortest text that reads back as the same number.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      std::string padded;
      Pad(padded, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), spec);
      return padded;
    }
    // A float under a verb that is not a float verb, such as %d, is written as %g.
    return FloatText(spec, float_verb ? verb : 'g', v);
  }
  // Integers: printf's integer conversions do not depend on the locale
  // (only the ' flag would, and it is not accepted here).
  std::string f = "%" + spec.flags;
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) {
    f += '.';
    f += std::to_string(spec.precision);
  }
  char buf[512];
  if (a.kind() == FormatArg::Kind::kInt) {
    // The ll length matches the cast below. Any verb but x prints decimal.
    f += (verb == 'x' ? "llx" : "lld");
    std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(a.int_value()));
  } else {
    f += (verb == 'x' ? "llx" : "llu");
    std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(a.uint_value()));
  }
  return buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string FormatArgs(std::string_view fmt, std::initializer_list<FormatArg> args,
                       Error* wrapped) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Spec spec;
    size_t j = i + 1;
    // Flags are read before the width, so in %012g the first 0 is a flag and the width is 12.
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) {
      spec.flags.push_back(fmt[j++]);
    }
    if (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
      // Leaves the -1 marker before digits accumulate; otherwise %5d would yield -10 + 5 = -5.
      spec.width = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
        spec.width = spec.width * 10 + (fmt[j++] - '0');
    }
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      spec.precision = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        spec.precision = spec.precision * 10 + (fmt[j++] - '0');
      }
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    // Moves to the verb now, so every continue below resumes just after the specifier.
    i = j;
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = *next++;
    std::string text;
    switch (a.kind()) {
      case FormatArg::Kind::kText:
        if (verb == 'q') {
          AppendQuoted(text, a.text());
        } else {
          text.assign(a.text());
          if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < text.size()) {
            text.resize(static_cast<size_t>(spec.precision));
          }
        }
        break;
      case FormatArg::Kind::kError:
        // The first %w holding a real error becomes the cause; later ones are only printed. Format
        // passes no wrapped, so there %w acts like %v.
        if (verb == 'w' && wrapped && !*wrapped) *wrapped = *a.error();
        if (!*a.error()) {
          text = "<nil>";
        } else if (verb == 'q') {
          AppendQuoted(text, a.error()->message());
        } else {
          text = a.error()->message();
        }
        break;
      case FormatArg::Kind::kBool:
        text = a.int_value() ? "true" : "false";
        break;
      default:
        // An empty Spec keeps the width from being applied early; Pad adds it below, so 42 under
        // %5s gets three spaces in front.
        if (verb == 'q' || verb == 's') {
          // A number where text was expected: print it plainly.
          text = PrintfNumber(Spec{}, 'v', a);
        } else {
          // The number's text already has its width.
          out += PrintfNumber(spec, verb, a);
          continue;
        }
    }
    Pad(out, text, spec);
  }
  return out;
}

}  // namespace kestrovan::base
