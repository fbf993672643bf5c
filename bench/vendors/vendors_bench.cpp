// One fresh process's cost of the vendor table: the time of the first
// lookup (which loads the table) and the resident memory it adds, steady
// and at its peak. Prints "wall_ms cpu_ms steady_kB peak_kB vendor" on one
// line; the processor time is the steadier figure on a busy machine.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <time.h>

#include "networkinventory/devices_internal.h"

namespace {

// A line of /proc/self/status such as "VmRSS:  1234 kB", in kB.
long statusKB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

double threadCPUms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  long before = statusKB("VmRSS:");
  double cpu = threadCPUms();
  auto start = std::chrono::steady_clock::now();
  std::string vendor = kestrovan::networkinventory::vendorFromMAC("00:00:0c:00:00:01");
  auto took = std::chrono::steady_clock::now() - start;
  cpu = threadCPUms() - cpu;
  long after = statusKB("VmRSS:");
  long peak = statusKB("VmHWM:");
  std::printf("%.3f %.3f %ld %ld %s\n", std::chrono::duration<double, std::milli>(took).count(),
              cpu, after - before, peak - before, vendor.c_str());
  return vendor.empty() ? 1 : 0;
}
