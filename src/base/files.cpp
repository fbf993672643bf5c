/*
 * Turns errno values into errors, draws temporary names, and splits and joins paths; opening,
 * writing and renaming are done by the platform halves. Those report failures through PathError,
 * and the two shared cause errors let a caller recognise a missing or taken path with Is.
 * Temporary names come through one process-wide function pointer, which a test can swap.
 */
#include "base/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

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

// Takes `err` as a value so that callers can save errno before a close overwrites it.
Error PathError(const char* op, const std::string& path, int err) {
  std::string text = Format("%s %s: %s", op, path, ErrnoText(err));
  if (err == ENOENT) return Error::Wrap(std::move(text), ErrNotExist());
  if (err == EEXIST) return Error::Wrap(std::move(text), ErrExist());
  return Error(ErrorKind::kIO, std::move(text));
}

const Error& ErrNotExist() {
  static const Error err(ErrorKind::kNotFound, "file does not exist");
  return err;
}

// The kind is plain kIO, so only Is tells a taken name from other I/O failures.
const Error& ErrExist() {
  static const Error err(ErrorKind::kIO, "file already exists");
  return err;
}

namespace {

std::string RandomTempName(const std::string& path) {
  static std::mutex mu;
  // Seeded once from the system's entropy: names differ between processes
  // and between threads, and a clash only costs another attempt.
  static std::mt19937_64 gen(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = path + ".tmp-";
  std::lock_guard<std::mutex> hold(mu);
  // sizeof counts the terminating NUL; less one it is 36, giving indexes 0 to 35.
  for (int i = 0; i < 10; ++i) name += kChars[gen() % (sizeof kChars - 1)];
  return name;
}

// Atomic, so a swap does not race with threads that are drawing names.
std::atomic<TempNamer> temp_namer{&RandomTempName};

}  // namespace

std::string TempName(const std::string& path) {
  return temp_namer.load()(path);
}

TempNamer SetTempNamer(TempNamer namer) {
  return temp_namer.exchange(namer);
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
