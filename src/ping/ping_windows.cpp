// Windows half of one echo: IcmpSendEcho of iphlpapi.dll, loaded on first
// use and kept for the life of the process. Each attempt opens and closes
// its own ICMP handle.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "ping/icmp.h"
#include "ping/ping.h"
#include "ping/ping_internal.h"
#include "winexec/command.h"

namespace kestrovan::ping {
namespace {

using IcmpCreateFileFn = HANDLE(WINAPI*)();
using IcmpSendEchoFn = DWORD(WINAPI*)(HANDLE, ULONG, LPVOID, WORD, LPVOID, LPVOID, DWORD, DWORD);
using IcmpCloseHandleFn = BOOL(WINAPI*)(HANDLE);

// The entry points shared by all attempts, filled in once by Entries and only read afterwards.
struct Icmp {
  IcmpCreateFileFn create = nullptr;
  IcmpSendEchoFn send = nullptr;
  IcmpCloseHandleFn close = nullptr;
  DWORD load_error = 0;
};

// Attempts run on threads of their own, so call_once lets one of them load the library while the
// others wait. A failed load is remembered as well and is not tried again. The library is not
// released, which keeps the pointers valid.
const Icmp& Entries() {
  static Icmp icmp;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE lib = LoadLibraryW(L"iphlpapi.dll");
    if (!lib) {
      icmp.load_error = GetLastError();
      return;
    }
    icmp.create = reinterpret_cast<IcmpCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "IcmpCreateFile")));
    icmp.send = reinterpret_cast<IcmpSendEchoFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "IcmpSendEcho")));
    icmp.close = reinterpret_cast<IcmpCloseHandleFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "IcmpCloseHandle")));
    if (!icmp.create || !icmp.send || !icmp.close) icmp.load_error = GetLastError();
  });
  return icmp;
}

// A refusal of the echo itself (security software or a policy), not of
// the network: the sample is "not permitted" rather than lost.
model::PingSample Refused(model::PingSample s, DWORD err) {
  s.Error = base::Format("ICMP initialization failed: ping is not permitted for this program: %s",
                         winexec::SystemErrorText(err));
  // This kind is what ends a counted series early and keeps the sample out of the loss figures.
  s.ErrorKind = model::kErrorNotPermitted;
  return s;
}

}  // namespace

std::string NotPermittedRemedy() {
  return "Allow Kestrovan to send ICMP echo requests (ping) in the firewall or security software "
         "of this computer";
}

// Goes from address to library, handle, request and decoded reply. Each failing step returns the
// sample with Success unset and an error text, and once the handle is open it is closed before any
// return.
model::PingSample nativePingOnce(const std::string& ipv4, int64_t seq, base::Duration timeout) {
  model::PingSample s;
  s.Sequence = seq;
  s.StartedAt = base::Time::Now();
  s.Address = ipv4;
  std::string v4 = IPv4Text(ipv4);
  if (v4.empty()) {
    s.Error = "ICMP target is not a valid IPv4 address";
    return s;
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  // IPv4Text has already accepted the text, so four numbers from 0 to 255 are present and fit the
  // casts below.
  std::sscanf(v4.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  // The four octets in network order, as they lie in memory.
  uint8_t octets[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                       static_cast<uint8_t>(d)};
  ULONG dest = 0;
  std::memcpy(&dest, octets, 4);

  const Icmp& icmp = Entries();
  if (!icmp.create) {
    s.Error =
        base::Format("ICMP initialization failed: %s", winexec::SystemErrorText(icmp.load_error));
    return s;
  }
  HANDLE h = icmp.create();
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return Refused(std::move(s), err);
    s.Error = base::Format("ICMP initialization failed: %s", winexec::SystemErrorText(err));
    return s;
  }
  char request[kPayloadSize];
  std::memcpy(request, kPayload, kPayloadSize);
  // Aligned to 8 bytes because the system writes a structure containing pointers into it.
  alignas(8) uint8_t reply[60] = {};
  // Durations count nanoseconds, so 1.5 s becomes 1500 ms. Fractions are cut off; the 1 ms minimum
  // set by pingOnce keeps the result above 0.
  auto ms = static_cast<DWORD>(timeout.count() / 1000000);
  DWORD n = icmp.send(h, dest, request, static_cast<WORD>(kPayloadSize), nullptr, reply,
                      sizeof reply, ms);
  // Read before the handle is closed, since closing may overwrite the thread's last error.
  DWORD err = GetLastError();
  icmp.close(h);
  if (n == 0) {
    if (err == ERROR_ACCESS_DENIED) return Refused(std::move(s), err);
    s.Error = base::Format("ICMP request failed or timed out: %s", winexec::SystemErrorText(err));
    return s;
  }
  auto r = decodeWindowsEchoReply(reply, sizeof reply);
  // A reply can itself report a failure: an unreachable host may give "ICMP status 11003". A
  // buffer that cannot be decoded is reported as status 0.
  if (!r || r->Status != 0) {
    s.Error = base::Format("ICMP status %d", static_cast<int64_t>(r ? r->Status : 0));
    return s;
  }
  s.Success = true;
  // Windows reports whole milliseconds, so a reply faster than that shows as 0 and still counts as
  // a success.
  s.DurationMS = static_cast<double>(r->RoundTripTime);
  s.TTL = r->TTL;
  s.Raw = replyRaw(v4, r->RoundTripTime, r->TTL);
  return s;
}

}  // namespace kestrovan::ping
