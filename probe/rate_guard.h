// Watches a body transfer: fewer than MinRateBytesPerSec over a whole rate
// window ends the connection (a client that trickles or stops reading must
// not hold a slot forever).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "config.h"

namespace kestrovan::probe {

class RateGuard {
 public:
  using Clock = std::chrono::steady_clock;

  void Start(Clock::time_point now = Clock::now()) {
    start_ = now;
    bytes_ = 0;
  }
  // False when the window that just closed was too slow.
  bool Add(size_t n, const Limits& l, Clock::time_point now = Clock::now()) {
    bytes_ += static_cast<int64_t>(n);
    auto elapsed = now - start_;
    if (elapsed < std::chrono::milliseconds(l.RateWindowMS)) return true;
    double secs = std::chrono::duration<double>(elapsed).count();
    bool ok = l.MinRateBytesPerSec == 0 ||
              static_cast<double>(bytes_) >= static_cast<double>(l.MinRateBytesPerSec) * secs;
    Start(now);
    return ok;
  }

 private:
  Clock::time_point start_;
  int64_t bytes_ = 0;
};

}  // namespace kestrovan::probe
