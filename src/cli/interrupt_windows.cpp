// Windows half: Ctrl-C and Ctrl-Break from the console. The system calls
// the handler on a thread of its own, so it may do the work directly.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cli/interrupt.h"

namespace kestrovan::cli {

namespace {

base::CancelFunc* g_cancel = nullptr;
std::atomic<int> g_presses{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_presses.fetch_add(1) == 0) {
    std::fprintf(stderr, "kestrovan run: cancelling (press Ctrl-C again to stop at once)\n");
    (*g_cancel)();
    return TRUE;
  }
  std::_Exit(130);
}

}  // namespace

void CancelOnSignals(base::CancelFunc cancel) {
  // Kept for the life of the process: the handler may run at any time.
  g_cancel = new base::CancelFunc(std::move(cancel));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace kestrovan::cli
