// Winsock must be started once per process before any socket call on
// Windows. Defined in winsock_windows.cpp; the Linux halves need nothing.
#pragma once

namespace kestrovan::base {

void StartWinsock();

}  // namespace kestrovan::base
