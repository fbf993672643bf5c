/*
 * Turns four signals into operator requests. Blocking them keeps them pending until sigwait takes
 * one, and both functions build the same set, so that what is waited for is what was blocked.
 */
#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "signals.h"

namespace kestrovan::probe {

namespace {

sigset_t operatorSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  return set;
}

}  // namespace

void BlockOperatorSignals() {
  sigset_t set = operatorSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

OperatorSignal WaitForOperatorSignal() {
  sigset_t set = operatorSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR1) return OperatorSignal::MaintenanceOn;
    if (sig == SIGUSR2) return OperatorSignal::MaintenanceOff;
    // SIGTERM and SIGINT are left.
    return OperatorSignal::Stop;
  }
}

}  // namespace kestrovan::probe
