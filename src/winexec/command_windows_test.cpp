// Runs under wine (or Windows): the command runner against real child
// processes. The program is its own child: "--child ..." modes print their
// arguments, exit with a status, write to both streams or hang.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "winexec/command.h"

using namespace kestrovan;

namespace {

int failures = 0, passes = 0;

void Check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::printf("FAIL %s %s\n", what, detail.c_str());
  }
}

// The first conversion call only measures. Passing the length n instead of -1 leaves the
// terminator out of the count, so the string holds exactly the path.
std::string Self() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  int len =
      WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  return s;
}

// Expects argv[1] to be "--child" and argv[2] the mode. An unknown mode returns 99, which differs
// from the 0 and 3 used by the tests.
int Child(int argc, char** argv) {
  std::string mode = argv[2];
  if (mode == "echo") {
    // The brackets make argument boundaries and empty arguments visible: "a b" and "" print as [a
    // b][].
    for (int i = 3; i < argc; ++i) std::printf("[%s]", argv[i]);
    return 0;
  }
  if (mode == "exit") return std::atoi(argv[3]);
  if (mode == "both") {
    std::fprintf(stdout, "out\n");
    std::fflush(stdout);
    std::fprintf(stderr, "err\n");
    std::fflush(stderr);
    return 0;
  }
  if (mode == "hang") {
    // Starts a grandchild that hangs too, then waits far past any deadline.
    if (argc > 3) {
      // Combined blocks on the grandchild, which gets no extra argument and so starts no further
      // process.
      winexec::CommandContext(base::Context::Background(), Self(), {"--child", "hang"}).Combined();
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any test, or each child would run the whole suite and start children of its
  // own.
  if (argc > 2 && std::string(argv[1]) == "--child") return Child(argc, argv);
  auto bg = base::Context::Background();
  std::string self = Self();

  // Each argument strains the command line differently: a space, an inner quote, nothing at all, a
  // trailing backslash, two backslashes before a quote, and a variable reference that must not be
  // expanded.
  auto echo = winexec::CommandContext(
                  bg, self,
                  {"--child", "echo", "a b", "q\"uote", "", "tail\\", "back\\\\\"slash", "%PATH%"})
                  .StdoutOnly();
  Check(!echo.Err, "echo runs", echo.Err.message());
  Check(echo.Text == "[a b][q\"uote][][tail\\][back\\\\\"slash][%PATH%]",
        "arguments arrive unchanged", echo.Text);

  auto both = winexec::CommandContext(bg, self, {"--child", "both"});
  auto merged = both.Combined();
  Check(
      merged.Text.find("out") != std::string::npos && merged.Text.find("err") != std::string::npos,
      "merged output has both streams", merged.Text);
  // Runs the same command object a second time. The child still writes "err", so its absence shows
  // that only stdout was captured.
  auto only = both.StdoutOnly();
  Check(only.Text.find("out") != std::string::npos && only.Text.find("err") == std::string::npos,
        "stdout alone", only.Text);

  auto exit3 = winexec::CommandContext(bg, self, {"--child", "exit", "3"}).Combined();
  Check(exit3.Err.message() == "exit status 3", "exit status", exit3.Err.message());

  auto missing = winexec::CommandContext(bg, "C:\\no\\such\\tool.exe", {}).Combined();
  Check(static_cast<bool>(missing.Err), "missing tool fails to start");

  // The child sleeps 60 seconds against a 500 ms deadline. The 20 second limit below tolerates a
  // slow start, yet still fails if the runner waits out either sleep.
  auto [ctx, cancel] = base::WithTimeout(bg, base::Milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  auto hang = winexec::CommandContext(ctx, self, {"--child", "hang", "grandchild"}).Combined();
  auto took = std::chrono::steady_clock::now() - start;
  Check(hang.Err.message() == "context deadline exceeded", "deadline kills the child",
        hang.Err.message());
  Check(took < std::chrono::seconds(20), "the wait ends soon after the deadline");

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
