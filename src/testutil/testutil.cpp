/*
 * Gives tests scratch folders, a temporary working directory, timed polling and fixture paths. The
 * constructors throw when the file system refuses, so that a test does not run on in the wrong
 * place, while the destructors drop such errors, since an exception leaving a destructor ends the
 * process.
 */
#include "testutil/testutil.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestrovan::testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "kv-test-";
    // sizeof counts the terminating NUL too; subtracting one keeps it out of the names.
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    fs::path p = base / name;
    // create_directory is false when the name is taken: try another.
    if (fs::create_directory(p, ec)) {
      path_ = p.generic_string();
      return;
    }
    if (ec) throw std::runtime_error("mkdir " + p.string() + ": " + ec.message());
  }
  throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  std::error_code ec;
  old_ = fs::current_path(ec).string();
  if (ec) throw std::runtime_error("getcwd failed");
  fs::current_path(dir, ec);
  if (ec) throw std::runtime_error("chdir " + dir + " failed");
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds budget) {
  auto until = std::chrono::steady_clock::now() + budget;
  while (!done()) {
    // Asked once more at the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Without KV_TESTDATA the path is relative, so it then depends on the working directory, which a
// ScopedChdir changes.
std::string TestData(const std::string& name) {
  const char* dir = std::getenv("KV_TESTDATA");
  return std::string(dir ? dir : "testdata") + "/" + name;
}

}  // namespace kestrovan::testutil
