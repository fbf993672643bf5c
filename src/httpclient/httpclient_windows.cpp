/*
 * Starts Winsock before creating an overlapped, non-inheritable socket, and turns INVALID_SOCKET
 * into -1 so that callers check one failure value.
 */
#include <winsock2.h>

#include "base/winsock.h"
#include "httpclient/httpclient_platform.h"

namespace kestrovan::httpclient {

intptr_t openStreamSocket(int family, int type, int protocol) {
  base::StartWinsock();
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<intptr_t>(s);
}

}  // namespace kestrovan::httpclient
