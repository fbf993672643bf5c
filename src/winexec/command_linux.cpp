// Linux half: posix_spawn without a shell, the child in a process group of
// its own so the whole group can be killed when the context ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "winexec/command.h"

extern char** environ;

namespace kestrovan::winexec {

std::string SystemErrorText(unsigned long code) {
  return base::ErrnoText(static_cast<int>(code));
}
namespace {

// Shared with the context hook, which may still be running after run()
// has returned; the descriptors close when the last owner lets go.
struct Child {
  std::mutex mu;
  pid_t pid = 0;
  bool reaped = false;  // once reaped the pid may be reused: never signal it again
  bool killed = false;
  int wake_r = -1, wake_w = -1;

  ~Child() {
    if (wake_r >= 0) close(wake_r);
    if (wake_w >= 0) close(wake_w);
  }

  void Kill() {
    std::lock_guard lock(mu);
    if (pid > 0 && !reaped) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_w, &b, 1);
  }
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class Attr {
 public:
  Attr() { posix_spawnattr_init(&a_); }
  ~Attr() { posix_spawnattr_destroy(&a_); }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

std::string SignalText(int sig) {
  const char* name = sigabbrev_np(sig);
  return name ? base::Format("signal: SIG%s", name) : base::Format("signal: %d", sig);
}

}  // namespace

Command CommandContext(const base::Context& ctx, std::string_view name,
                       std::vector<std::string> args) {
  // Here the tools are found on the program search path; a name holding a
  // slash is used as given.
  return Command(ctx, std::string(name), std::move(args));
}

Output Command::run(bool merge_stderr) const {
  Output out;
  if (auto e = ctx_.Err()) {
    out.Err = e;
    return out;
  }
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    out.Err = base::Error(base::ErrorKind::kIO,
                          base::Format("start %s: %s", path_, base::ErrnoText(errno)));
    return out;
  }
  auto child = std::make_shared<Child>();
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    out.Err = base::Error(base::ErrorKind::kIO,
                          base::Format("start %s: %s", path_, base::ErrnoText(err)));
    return out;
  }
  child->wake_r = wake[0];
  child->wake_w = wake[1];

  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa.get(), pipefd[1], 1);
  if (merge_stderr) {
    posix_spawn_file_actions_adddup2(fa.get(), pipefd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  Attr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setflags(attr.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path_.c_str()));
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc;
  {
    std::lock_guard lock(child->mu);
    rc = posix_spawnp(&pid, path_.c_str(), fa.get(), attr.get(), argv.data(), environ);
    if (rc == 0) child->pid = pid;
  }
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    out.Err = base::Error(rc == ENOENT ? base::ErrorKind::kNotFound : base::ErrorKind::kIO,
                          base::Format("start %s: %s", path_, base::ErrnoText(rc)));
    return out;
  }

  base::DoneHook hook = ctx_.OnDone([child] { child->Kill(); });

  // Read until the child's side closes or the context ends; a grandchild
  // that escaped the group may hold the pipe open, so the wake pipe ends
  // the wait too.
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{pipefd[0], POLLIN, 0}, {child->wake_r, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents) {
      ssize_t r = read(pipefd[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      size_t room = kMaxOutput - std::min(kMaxOutput, out.Text.size());
      out.Text.append(buf, std::min(room, static_cast<size_t>(r)));
    }
  }
  close(pipefd[0]);

  // Wait without reaping first, so the hook can never signal a reused pid.
  siginfo_t info{};
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  bool killed;
  {
    std::lock_guard lock(child->mu);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->reaped = true;
    killed = child->killed;
  }
  hook.Release();

  if (killed) {
    out.Err = ctx_.Err();
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    out.Err =
        base::Error(base::ErrorKind::kIO, base::Format("exit status %d", WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    out.Err = base::Error(base::ErrorKind::kIO, SignalText(WTERMSIG(status)));
  }
  return out;
}

}  // namespace kestrovan::winexec
