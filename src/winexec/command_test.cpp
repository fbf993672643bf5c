/*
 * Checks the Windows lookup rule against a made-up set of files, then runs real children through
 * CommandContext to check arguments, output, exit errors and the context's end. The run tests need
 * sh, printf and sleep on the search path, and one reads process state from /proc.
 */
#include "winexec/command.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/time.h"
#include "testutil/testutil.h"
#include "winexec/command_internal.h"

namespace kestrovan::winexec {
namespace {

TEST(SystemExecutable, FollowsTheWindowsLookupRules) {
  std::set<std::string> files = {"C:\\Windows\\System32\\netstat.exe",
                                 "D:\\WinNT\\System32\\ipconfig.exe",
                                 "C:\\Windows\\System32\\arp.com"};
  // Matches the exact spelling, unlike a Windows file system, so the wanted paths must agree with
  // the set letter for letter.
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  struct Case {
    const char* name;
    const char* root;
    const char* want;
  } cases[] = {
      {"netstat", "", "C:\\Windows\\System32\\netstat.exe"},
      {"netstat.exe", "", "C:\\Windows\\System32\\netstat.exe"},
      {"ipconfig.exe", "D:\\WinNT", "D:\\WinNT\\System32\\ipconfig.exe"},
      {"tool.exe", "", "tool.exe"},  // not in System32: the search path decides
      {"tool", "", "tool.exe"},
      {"arp.com", "", "C:\\Windows\\System32\\arp.com"},  // an extension is kept
      {"PowerShell.EXE", "", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"powershell", "E:\\W", "E:\\W\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"C:\\bin\\x", "", "C:\\bin\\x"},
      {"sub/x", "", "sub/x"},
      {"..\\x", "", "..\\x"},
      {"/usr/bin/tool", "", "/usr/bin/tool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemExecutable(c.name, c.root, exists), c.want) << c.name;
  }
}

TEST(Command, ArgumentsReachTheToolUnchangedWithoutAShell) {
  auto bg = base::Context::Background();
  // printf repeats its format for each argument, so a bar closes each of the five as received. A
  // shell would have expanded $HOME, the backquotes and the star, and split at the semicolon.
  auto out =
      CommandContext(bg, "printf", {"%s|", "a b", "$HOME", ";echo x", "`id`", "*"}).StdoutOnly();
  EXPECT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "a b|$HOME|;echo x|`id`|*|");
}

TEST(Command, StdoutAloneOrMergedWithStderr) {
  auto bg = base::Context::Background();
  std::vector<std::string> args = {"-c", "echo out; echo err >&2; echo out2"};
  EXPECT_EQ(CommandContext(bg, "sh", args).StdoutOnly().Text, "out\nout2\n");
  // Both streams go into one pipe, so the text keeps the order in which the script wrote.
  EXPECT_EQ(CommandContext(bg, "sh", args).Combined().Text, "out\nerr\nout2\n");
}

TEST(Command, NonZeroExitKeepsOutputBesideTheError) {
  auto out =
      CommandContext(base::Context::Background(), "sh", {"-c", "echo partial; exit 3"}).Combined();
  EXPECT_EQ(out.Err.message(), "exit status 3");
  EXPECT_EQ(out.Text, "partial\n");
}

TEST(Command, MissingToolFailsToStart) {
  auto out = CommandContext(base::Context::Background(), "kv-no-such-tool", {}).Combined();
  ASSERT_TRUE(out.Err);
  EXPECT_NE(out.Err.message().find("kv-no-such-tool"), std::string::npos);
}

bool Alive(pid_t pid) {
  // A killed grandchild may linger as a zombie until it is reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file means the process is gone and already reaped.
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain spaces or ")", so the search
  // runs from the end. In "42 (sleep) Z 1" the last ")" is at index 9 and the state letter at 11.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST(Command, ContextEndKillsChildAndItsChildrenPromptly) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(300));
  auto start = base::MonoNow();
  // The grandchild reports its pid, then both wait far longer than the deadline.
  auto out = CommandContext(ctx, "sh", {"-c", "sleep 30 & echo $!; wait"}).Combined();
  auto took = base::MonoNow() - start;
  // Far above the 300 ms deadline, yet well below the 30 s sleep, so only a killed child passes.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(out.Err.message(), "context deadline exceeded");
  EXPECT_TRUE(out.Err.Is(base::DeadlineExceeded()));
  // Output written before the kill is kept, which is how the pid gets here; stoi stops at the line
  // break.
  pid_t grandchild = std::stoi(out.Text);
  // Polled, because run waits for the direct child only and the grandchild may vanish a little
  // later.
  EXPECT_TRUE(testutil::WaitFor([&] { return !Alive(grandchild); }, std::chrono::seconds(2)))
      << "the grandchild outlived its group";
}

TEST(Command, EndedContextStartsNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto out = CommandContext(ctx, "sh", {"-c", "echo ran"}).Combined();
  EXPECT_EQ(out.Err.message(), "context canceled");
  // Empty text shows that the script did not run at all.
  EXPECT_EQ(out.Text, "");
}

}  // namespace
}  // namespace kestrovan::winexec
