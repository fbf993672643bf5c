// Shared test fixtures: a scratch folder that is removed afterwards, a
// working-directory switch, and waiting for a condition with a time budget
// (so a hang fails the test instead of stalling it).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kestrovan::testutil {

// A fresh folder in the temporary folder (/tmp unless TMPDIR says otherwise), removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `dir` the working directory until destroyed.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};

// Polls `done` until it is true or `budget` passes; returns its last value.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds budget = std::chrono::seconds(10));

// The test's fixture folder (the package's testdata/).
std::string TestData(const std::string& name);

}  // namespace kestrovan::testutil
