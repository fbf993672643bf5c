// printf-style formatting with the verbs our messages use:
//   %s text, %d integer, %f/%.Nf float, %q quoted text (double quotes,
//   special characters escaped), %v a value's ordinary text (an error's
//   message), %w like %v but Errorf keeps that error as the cause, %x hex,
//   %% a percent sign; %e and %g as in printf. Width, precision and the
//   flags "-+ #0" work as in printf. A verb with no argument left prints
//   "%!v(MISSING)"; extra arguments are ignored. Numbers are written as
//   printf writes them in the "C" locale, whatever the process's locale
//   (a decimal point, never a comma).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace kestrovan::base {

class FormatArg {
 public:
  enum class Kind { kText, kInt, kUint, kFloat, kBool, kError };
  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}      // NOLINT
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}    // NOLINT
  FormatArg(const char* v) : kind_(Kind::kText), text_(v ? v : "") {}  // NOLINT
  FormatArg(bool v) : kind_(Kind::kBool), int_(v) {}                   // NOLINT
  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}              // NOLINT
  FormatArg(float v) : kind_(Kind::kFloat), float_(v) {}               // NOLINT
  FormatArg(const Error& v) : kind_(Kind::kError), error_(&v) {}       // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      int_ = v;
    } else {
      kind_ = Kind::kUint;
      uint_ = v;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_ = Kind::kText;
  std::string_view text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
};

std::string FormatArgs(std::string_view fmt, std::initializer_list<FormatArg> args,
                       Error* wrapped = nullptr);

template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return FormatArgs(fmt, {FormatArg(args)...});
}

// Formats like Format; when the text uses %w, the error given for it becomes
// the cause of the result.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  Error cause;
  std::string msg = FormatArgs(fmt, {FormatArg(args)...}, &cause);
  if (cause) return Error::Wrap(std::move(msg), std::move(cause));
  return Error(std::move(msg));
}

// The same with a kind of its own (a %w cause's kind is then not used).
template <class... Args>
Error Errorf(ErrorKind kind, std::string_view fmt, const Args&... args) {
  Error cause;
  std::string msg = FormatArgs(fmt, {FormatArg(args)...}, &cause);
  if (cause) return Error::Wrap(kind, std::move(msg), std::move(cause));
  return Error(kind, std::move(msg));
}

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters, bidirectional controls (which would reorder what is
// shown) and invalid UTF-8 bytes (printable UTF-8 is kept).
std::string Quote(std::string_view s);

}  // namespace kestrovan::base
