// FileLock between real processes: a forked child holds or races for the
// lock the test's own process takes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/filelock.h"
#include "base/files.h"
#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

// One load-change-save of a counter file under the lock; false on any failure.
bool Increment(const std::string& path) {
  FileLock lock(path, 0755);
  if (lock.error()) return false;
  auto data = ReadFile(path);
  int n = data.ok() ? std::stoi(data.value()) : 0;
  usleep(100);  // a racing writer would load the same value meanwhile
  return !WriteFileAtomic(path, std::to_string(n + 1), 0600);
}

TEST(FileLockLinuxTest, TwoProcessesLoseNoChange) {
  testutil::TempDir tmp;
  std::string path = tmp / "counter";
  constexpr int kRounds = 150;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int r = 0; r < kRounds; ++r) {
      if (!Increment(path)) _exit(1);
    }
    _exit(0);
  }
  bool ok = true;
  for (int r = 0; r < kRounds; ++r) ok = Increment(path) && ok;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's writes failed";
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(path).value(), std::to_string(2 * kRounds)) << "a change was lost";
}

TEST(FileLockLinuxTest, ALockHeldByAnotherProcessWaitsAndEndsWithIt) {
  testutil::TempDir tmp;
  std::string path = tmp / "settings.json";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock(path, 0755);
    if (lock.error()) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();  // killed while it holds the lock
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  std::atomic<bool> held{false};
  std::thread waiter([&] {
    FileLock lock(path, 0755);
    held = !lock.error();
  });
  // The lock is the child's until it ends, however it ends.
  usleep(300000);
  EXPECT_FALSE(held);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(testutil::WaitFor([&] { return held.load(); }));
  waiter.join();
}

TEST(FileLockLinuxTest, APlantedLinkIsNotTheLockFile) {
  testutil::TempDir tmp;
  std::string path = tmp / "settings.json";
  std::string target = tmp / "elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (path + ".lock").c_str()), 0);
  FileLock lock(path, 0755);
  ASSERT_TRUE(lock.error());
  EXPECT_EQ(lock.error().message(), "open " + path + ".lock: too many levels of symbolic links");
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
}

}  // namespace
}  // namespace kestrovan::base
