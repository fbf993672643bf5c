// JSON-lines log: one object per line with "time", "level", "msg", then the
// record's attributes in the order given. Safe to call from any thread;
// each line is written with one write so lines never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kestrovan::base {

struct LogAttr {
  using Value = std::variant<std::string, int64_t, double, bool>;
  std::string key;
  Value value;
  LogAttr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogAttr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, const Error& e) : key(std::move(k)), value(e.message()) {}
  LogAttr(std::string k, double v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, bool v) : key(std::move(k)), value(v) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  LogAttr(std::string k, I v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
};

class Logger {
 public:
  // Logs JSON lines to an open file descriptor (not closed by the logger).
  explicit Logger(int fd) : fd_(fd) {}
  // Opens the file at `path` for appending, creating it with `perm`.
  static Result<std::unique_ptr<Logger>> Open(const std::string& path, unsigned perm = 0644);
  // A logger of last resort: plain text lines ("TIME LEVEL msg key=value")
  // on standard error, for when no log file can be opened.
  static std::unique_ptr<Logger> StandardError();
  ~Logger();

  void Info(std::string_view msg, const std::vector<LogAttr>& attrs = {});
  void Warn(std::string_view msg, const std::vector<LogAttr>& attrs = {});
  void Error(std::string_view msg, const std::vector<LogAttr>& attrs = {});
  void Log(std::string_view level, std::string_view msg, const std::vector<LogAttr>& attrs);

  // The line Log writes, without its newline (exposed for tests).
  static std::string Line(const Time& at, std::string_view level, std::string_view msg,
                          const std::vector<LogAttr>& attrs);
  // The line the standard-error logger writes.
  static std::string TextLine(const Time& at, std::string_view level, std::string_view msg,
                              const std::vector<LogAttr>& attrs);

 private:
  // Writes all of `line` to fd_, giving up quietly on failure (platform half).
  void WriteAll(std::string_view line);

  int fd_;
  bool owned_ = false;
  bool text_ = false;
  std::mutex mu_;
};

}  // namespace kestrovan::base
