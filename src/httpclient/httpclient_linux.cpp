/*
 * Creates POSIX sockets already marked close-on-exec, and folds any failure into -1.
 */
#include <sys/socket.h>

#include "httpclient/httpclient_platform.h"

namespace kestrovan::httpclient {

intptr_t openStreamSocket(int family, int type, int protocol) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? -1 : fd;
}

}  // namespace kestrovan::httpclient
