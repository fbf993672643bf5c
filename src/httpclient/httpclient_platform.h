// Inside the HTTP client: what each platform provides
// (httpclient_linux.cpp, httpclient_windows.cpp).
#pragma once

#include <cstdint>

namespace kestrovan::httpclient {

// A new stream socket, not inherited by programs this process starts, as
// the platform's handle value; -1 (the platform's invalid handle) on
// failure.
intptr_t openStreamSocket(int family, int type, int protocol);

}  // namespace kestrovan::httpclient
