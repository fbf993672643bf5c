// Windows half: CreateProcess with the window hidden and CREATE_NO_WINDOW,
// the child placed in a job object so that it and every process it starts
// are terminated together when the context ends.
#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/wide.h"
#include "winexec/command.h"
#include "winexec/command_internal.h"

namespace kestrovan::winexec {
namespace {

// One argument quoted so that the child's CommandLineToArgvW (and the C
// runtime) reads it back unchanged: backslashes double only before a quote.
void AppendQuoted(std::wstring* cmd, const std::wstring& arg) {
  // An empty argument must be quoted or it would vanish from the command line. Backslashes alone
  // need no quotes, since they are special only before one.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *cmd += arg;
    return;
  }
  *cmd += L'"';
  // Each round takes a run of backslashes and the one character after it; the end can fall within
  // such a run, so the exit is inside the loop.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd->append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // One more backslash escapes the quote itself: a single backslash before a quote becomes 2 *
      // 1 + 1 = 3.
      cmd->append(backslashes * 2 + 1, L'\\');
    } else {
      cmd->append(backslashes, L'\\');
    }
    *cmd += arg[i];
  }
  *cmd += L'"';
}

// Sole owner of a handle; copying is deleted because two owners would close it twice.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE x = nullptr) {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, the other calls here as null, and
    // neither may be closed.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = x;
  }
};

// Shared with the context hook, which may run after run() has returned.
struct Kill {
  Handle job;
  Handle cancel;  // manual-reset event set when the context ends
  std::mutex mu;
  bool killed = false;
  // The flag is set under the lock before the job is ended, so run, which reads it under the same
  // lock, cannot take the forced exit for an ordinary one.
  void Fire() {
    std::lock_guard lock(mu);
    killed = true;
    TerminateJobObject(job.h, 1);
    SetEvent(cancel.h);
  }
};

}  // namespace

std::string SystemErrorText(unsigned long code) {
  char* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in buf, hence the cast and the
  // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given for
  // them.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string text = n && buf ? std::string(buf, n) : base::Format("error %d", code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

Command CommandContext(const base::Context& ctx, std::string_view name,
                       std::vector<std::string> args) {
  // An unset variable becomes an empty root, for which systemExecutable uses its default.
  const char* root = std::getenv("SystemRoot");
  auto exists = [](const std::string& p) {
    DWORD a = GetFileAttributesW(base::Utf16(p).c_str());
    // A directory that bears the tool's name does not count as the tool.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  };
  return Command(ctx, systemExecutable(name, root ? root : "", exists), std::move(args));
}

Output Command::run(bool merge_stderr) const {
  Output out;
  if (auto e = ctx_.Err()) {
    out.Err = e;
    return out;
  }
  auto fail = [&](const char* what) {
    out.Err = base::Error(base::ErrorKind::kIO, base::Format("start %s: %s: %s", path_, what,
                                                             SystemErrorText(GetLastError())));
    return out;
  };

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &inherit, 0)) return fail("pipe");
  Handle read_end(rd), write_end(wr);
  // The child needs only the write end, so the read end is taken out of inheritance.
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));

  auto kill = std::make_shared<Kill>();
  kill->job.reset(CreateJobObjectW(nullptr, nullptr));
  // Manual reset matters: two waits below look at this event, and an auto-reset one would be used
  // up by the first.
  kill->cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!kill->job.h || !kill->cancel.h) return fail("job");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(kill->job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring cmd;
  AppendQuoted(&cmd, base::Utf16(path_));
  for (const auto& a : args_) {
    cmd += L' ';
    AppendQuoted(&cmd, base::Utf16(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = null_in.h;
  si.hStdOutput = write_end.h;
  si.hStdError = merge_stderr ? write_end.h : null_out.h;
  PROCESS_INFORMATION pi{};
  std::wstring app = base::Utf16(path_);
  bool has_dir = path_.find_first_of("\\/") != std::string::npos;
  // A path with a directory is started exactly as given; for a bare name the null lets
  // CreateProcessW search by the first word of cmd. That buffer must be writable, as the call may
  // change it.
  if (!CreateProcessW(has_dir ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &si, &pi)) {
    return fail("create process");
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // The child is still suspended, so it joins the job before it can start processes outside it.
  AssignProcessToJobObject(kill->job.h, process.h);
  ResumeThread(thread.h);
  // While this process held a write end, the reader would not see the end of the output.
  write_end.reset();  // only the child holds the write end now

  std::string text;
  Handle reader_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Drains the pipe while this thread waits, since a child facing a full pipe would block and not
  // exit. Only the reader touches text until the join.
  std::thread reader([&text, h = read_end.h, done = reader_done.h] {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      // At the cap room is 0 and reading still goes on, so the child is not held up.
      size_t room = kMaxOutput - std::min(kMaxOutput, text.size());
      text.append(buf, std::min<size_t>(room, n));
    }
    SetEvent(done);
  });
  base::DoneHook hook = ctx_.OnDone([kill] { kill->Fire(); });

  HANDLE wait_process[2] = {process.h, kill->cancel.h};
  // Returns on whichever comes first, the child's exit or the context's end.
  WaitForMultipleObjects(2, wait_process, FALSE, INFINITE);
  // A grandchild may still hold the pipe open; the context's end kills the
  // whole job, which closes it.
  HANDLE wait_output[2] = {reader_done.h, kill->cancel.h};
  WaitForMultipleObjects(2, wait_output, FALSE, INFINITE);
  // Ending a job does not wait for its processes, so this makes the exit code final before it is
  // read.
  WaitForSingleObject(process.h, INFINITE);
  reader.join();
  hook.Release();

  bool killed;
  {
    std::lock_guard lock(kill->mu);
    killed = kill->killed;
  }
  out.Text = std::move(text);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  // Checked before the code, because Fire ends the job with code 1, which would otherwise read as
  // "exit status 1".
  if (killed) {
    out.Err = ctx_.Err();
  } else if (code != 0) {
    // Widening to 64 bits keeps a large code positive: 0xC0000005 stays 3221225477.
    out.Err = base::Error(base::ErrorKind::kIO,
                          base::Format("exit status %d", static_cast<int64_t>(code)));
  }
  return out;
}

}  // namespace kestrovan::winexec
