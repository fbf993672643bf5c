#include "base/files.h"

#include <cerrno>
#include <cstring>

#include "base/files_internal.h"
#include "base/format.h"
#include "base/strings.h"

namespace kestrovan::base {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // "No such file" reads "no such file" after a colon; an acronym stays.
  if (!s.empty() && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = AsciiLower(s[0]);
  return s;
}

Error PathError(const char* op, const std::string& path, int err) {
  std::string text = Format("%s %s: %s", op, path, ErrnoText(err));
  if (err == ENOENT) return Error::Wrap(std::move(text), ErrNotExist());
  return Error(ErrorKind::kIO, std::move(text));
}

const Error& ErrNotExist() {
  static const Error err(ErrorKind::kNotFound, "file does not exist");
  return err;
}

std::string Dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string d = path.substr(0, slash);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

}  // namespace kestrovan::base
