#include "testutil/testutil.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kestrovan::testutil {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}
}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/kv-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
  old_ = cwd;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir + " failed");
}

ScopedChdir::~ScopedChdir() {
  (void)::chdir(old_.c_str());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds budget) {
  auto until = std::chrono::steady_clock::now() + budget;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string TestData(const std::string& name) {
  const char* dir = std::getenv("KV_TESTDATA");
  return std::string(dir ? dir : "testdata") + "/" + name;
}

}  // namespace kestrovan::testutil
