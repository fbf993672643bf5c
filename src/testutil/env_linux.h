// Environment variables for a test's duration (POSIX setenv; the tests
// that use it are Linux halves).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrovan::testutil {

// Sets (or, with a null value, removes) a variable for the scope, then
// restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kestrovan::testutil
