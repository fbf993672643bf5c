// Runs the operating system's own command-line tools (ipconfig, PowerShell,
// tracert, arp, netsh, netstat) as hidden child processes bound to a
// context: when the context ends the child and its own children are killed
// and the run returns the context's error.
//
// A Command is prepared by CommandContext and started by one of its run
// functions, which block the calling thread until the child has exited
// (or been killed) and its output is collected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kestrovan::winexec {

// The system's own text for an error code (GetLastError on Windows, errno
// elsewhere), without a trailing period or line break.
std::string SystemErrorText(unsigned long code);

// What a run collected, and why it failed: "exit status N" for a non-zero
// exit, the context's error when the context ended, or a start failure.
// The output is kept in every case.
struct Output {
  std::string Text;
  base::Error Err;
};

class Command {
 public:
  Command(base::Context ctx, std::string path, std::vector<std::string> args)
      : ctx_(std::move(ctx)), path_(std::move(path)), args_(std::move(args)) {}

  const std::string& Path() const { return path_; }
  const std::vector<std::string>& Args() const { return args_; }

  // Standard output alone (standard error is discarded).
  Output StdoutOnly() const { return run(false); }
  // Standard output and standard error interleaved into one buffer.
  Output Combined() const { return run(true); }

 private:
  Output run(bool merge_stderr) const;  // per platform
  base::Context ctx_;
  std::string path_;
  std::vector<std::string> args_;
};

// A prepared, not yet started command for the tool `name`, resolved where
// the platform keeps its system tools, with the arguments passed one by
// one and never through a shell.
Command CommandContext(const base::Context& ctx, std::string_view name,
                       std::vector<std::string> args);

// The most output a run keeps; a tool that writes more has the rest dropped
// so a runaway child cannot exhaust memory.
inline constexpr size_t kMaxOutput = 16 << 20;

}  // namespace kestrovan::winexec
