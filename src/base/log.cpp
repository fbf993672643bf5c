/*
 * Turns each record into one line and hands it to the platform's WriteAll. Info, Warn and Error
 * pass a fixed level to Log, which takes the time, picks JSON or plain text by text_, and writes
 * under mu_. The two line builders are static and use no logger state, so formatting happens
 * outside the lock.
 */
#include "base/log.h"

#include "base/json.h"

namespace kestrovan::base {

std::unique_ptr<Logger> Logger::StandardError() {
  // Descriptor 2 is standard error; owned_ stays false, so the destructor leaves it open.
  auto l = std::make_unique<Logger>(2);
  l->text_ = true;
  return l;
}

std::string Logger::Line(const Time& at, std::string_view level, std::string_view msg,
                         const std::vector<LogAttr>& attrs) {
  std::string out;
  // Indent 0 gives the compact form, which keeps the record on one line.
  JsonWriter w(&out, 0);
  w.BeginObject();
  w.Key("time");
  w.String(at.RFC3339());
  w.Key("level");
  w.String(level);
  w.Key("msg");
  w.String(msg);
  for (const auto& a : attrs) {
    w.Key(a.key);
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>)
            w.String(v);
          else if constexpr (std::is_same_v<V, int64_t>)
            w.Int(v);
          else if constexpr (std::is_same_v<V, double>)
            w.Double(v);
          else
            w.Bool(v);
        },
        a.value);
  }
  w.EndObject();
  return out;
}

std::string Logger::TextLine(const Time& at, std::string_view level, std::string_view msg,
                             const std::vector<LogAttr>& attrs) {
  std::string out = at.RFC3339();
  out.append(" ").append(level).append(" ");
  // Values are quoted only when they would not read back as one word.
  auto word = [&](std::string_view s) {
    // An empty value is quoted too, giving path="" and not a bare path= with nothing after it.
    bool plain = !s.empty();
    for (char c : s) {
      // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, compare
      // below the space and force quotes on every accented word.
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '=' || c == 0x7f) plain = false;
    }
    if (plain) {
      out.append(s);
    } else {
      AppendJsonString(&out, s);
    }
  };
  word(msg);
  for (const auto& a : attrs) {
    out.append(" ");
    word(a.key);
    out.append("=");
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>)
            word(v);
          else if constexpr (std::is_same_v<V, int64_t>)
            out.append(std::to_string(v));
          else if constexpr (std::is_same_v<V, double>)
            AppendJsonFloat(&out, v);
          else
            out.append(v ? "true" : "false");
        },
        a.value);
  }
  return out;
}

void Logger::Log(std::string_view level, std::string_view msg, const std::vector<LogAttr>& attrs) {
  // The time is taken before the lock, so lines from competing threads may land slightly out of
  // time order.
  Time now = Time::Now();
  std::string line = text_ ? TextLine(now, level, msg, attrs) : Line(now, level, msg, attrs);
  // The newline joins the line before writing, so text and newline go to WriteAll in one call.
  line.push_back('\n');
  std::lock_guard lock(mu_);
  WriteAll(line);
}

void Logger::Info(std::string_view msg, const std::vector<LogAttr>& attrs) {
  Log("INFO", msg, attrs);
}
void Logger::Warn(std::string_view msg, const std::vector<LogAttr>& attrs) {
  Log("WARN", msg, attrs);
}
void Logger::Error(std::string_view msg, const std::vector<LogAttr>& attrs) {
  Log("ERROR", msg, attrs);
}

}  // namespace kestrovan::base
