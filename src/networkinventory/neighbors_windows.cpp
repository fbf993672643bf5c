// Windows half: the neighbour tables as "arp -a" and "netsh interface ipv6
// show neighbors" print them, run hidden through winexec, bound to the
// caller's context, collecting standard output only; and the computer's
// DNS host name.
#include <windows.h>

#include "networkinventory/neighbors_platform.h"
#include "winexec/command.h"

namespace kestrovan::networkinventory {

base::Result<Devices> readIPv4Neighbors(const base::Context& ctx) {
  winexec::Output out = winexec::CommandContext(ctx, "arp", {"-a"}).StdoutOnly();
  if (out.Err) return out.Err;
  return ParseARP(out.Text, base::Time::Now());
}

base::Result<Devices> readIPv6Neighbors(const base::Context& ctx) {
  winexec::Output out =
      winexec::CommandContext(ctx, "netsh", {"interface", "ipv6", "show", "neighbors"})
          .StdoutOnly();
  if (out.Err) return out.Err;
  return ParseIPv6Neighbors(out.Text, base::Time::Now());
}

std::string localHostname() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  if (name.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace kestrovan::networkinventory
