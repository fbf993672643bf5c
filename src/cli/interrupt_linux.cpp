// Linux half: SIGINT and SIGTERM. Signals are blocked in every thread and
// taken by one waiting thread, so no work happens in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "cli/interrupt.h"

namespace kestrovan::cli {

void CancelOnSignals(base::CancelFunc cancel) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, cancel] {
    int sig = 0;
    sigwait(&set, &sig);
    std::fprintf(stderr, "kestrovan run: cancelling (press Ctrl-C again to stop at once)\n");
    cancel();
    sigwait(&set, &sig);
    _exit(130);
  }).detach();
}

}  // namespace kestrovan::cli
