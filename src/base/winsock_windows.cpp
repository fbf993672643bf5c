/*
 * Requests Winsock 2.2 once per process; concurrent callers wait until that call returns.
 */
#include <winsock2.h>

#include <mutex>

#include "base/winsock.h"

namespace kestrovan::base {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace kestrovan::base
