/*
 * Turns traffic rates into a verdict in two stages that share one classifier. ContaminationWith
 * rates the sample taken before the test, and its result goes by value into AccountTraffic as the
 * starting verdict. AccountTraffic takes counter differences, subtracts the expected bytes,
 * converts the rest to Mbps and classifies that with the same bounds. rank orders the two
 * verdicts, so the second stage can replace the first only with a higher one.
 */
#include "localanalysis/contamination.h"

#include "base/format.h"
#include "localanalysis/contamination_internal.h"

namespace kestrovan::localanalysis {

ContaminationThresholds DefaultContaminationThresholds() {
  return {10, 5, 50, 20};
}

// Only the receive bound decides; a set that passes is returned whole, without filling in its
// other fields.
ContaminationThresholds ThresholdsOrDefaults(const ContaminationThresholds& t) {
  return t.PossibleReceiveMbps > 0 ? t : DefaultContaminationThresholds();
}

std::string classifyRates(double rx, double tx, const ContaminationThresholds& t) {
  // The higher bounds must be tested first, since a rate above them also passes the lower ones.
  // One direction is enough: with the defaults, 2 Mbps in and 25 Mbps out is CONTAMINATED.
  if (rx >= t.ContaminatedReceiveMbps || tx >= t.ContaminatedTransmitMbps) return "CONTAMINATED";
  if (rx >= t.PossibleReceiveMbps || tx >= t.PossibleTransmitMbps) return "POSSIBLY_CONTAMINATED";
  return "CLEAN";
}

uint64_t counterDelta(uint64_t start, uint64_t end) {
  // Without the check, unsigned subtraction would turn a reset counter into an enormous delta.
  return end >= start ? end - start : 0;
}

uint64_t unattributed(uint64_t observed, int64_t expected) {
  // Casting a negative expectation directly would give a huge unsigned value and hide all observed
  // traffic.
  uint64_t e = expected < 0 ? 0 : static_cast<uint64_t>(expected);
  return observed > e ? observed - e : 0;
}

int rank(const std::string& state) {
  if (state == "CLEAN") return 1;
  if (state == "POSSIBLY_CONTAMINATED") return 2;
  if (state == "CONTAMINATED") return 3;
  // "UNKNOWN" lands here, below every classified state.
  return 0;
}

model::ContaminationAssessment ContaminationWith(const model::LocalTrafficSample& sample,
                                                 const ContaminationThresholds& t) {
  model::ContaminationAssessment a;
  // This must precede classification, because zero rates in an unfinished sample would otherwise
  // read as CLEAN.
  if (!sample.Error.empty() || sample.FinishedAt.IsZero()) {
    a.State = "UNKNOWN";
    a.Reasons = {"Local interface traffic could not be measured."};
    a.Evidence = {sample.Error};
    a.Confidence = "LOW";
    return a;
  }
  a.State = classifyRates(sample.ReceiveMbps, sample.TransmitMbps, t);
  // The text is rounded but the verdict is not: 9.96 Mbps prints as 10.0 and is still under a
  // bound of 10.
  a.Evidence = {base::Format("Local PC receive %.1f Mbps; transmit %.1f Mbps before test.",
                             sample.ReceiveMbps, sample.TransmitMbps)};
  a.Confidence = "HIGH";
  if (a.State == "CONTAMINATED") {
    a.Reasons = {
        "Substantial background traffic was detected on the local computer before throughput "
        "measurement."};
  } else if (a.State == "POSSIBLY_CONTAMINATED") {
    a.Reasons = {
        "Significant background traffic was detected on the local computer before throughput "
        "measurement."};
  } else {
    a.Reasons = {
        "No substantial local-computer traffic was detected during the pre-test sampling window."};
  }
  return a;
}

model::ContaminationAssessment AccountTraffic(const model::InterfaceCounterSnapshot& start,
                                              const model::InterfaceCounterSnapshot& end,
                                              int64_t expected_rx, int64_t expected_tx,
                                              model::ContaminationAssessment base,
                                              const ContaminationThresholds& t) {
  // Equal timestamps pass this check and are handled as a zero interval below. Returning here
  // leaves any Accounting already in the base untouched.
  if (!start.Error.empty() || !end.Error.empty() || end.ObservedAt.Before(start.ObservedAt)) {
    // Without the during-test figures a clean pre-test verdict no longer
    // holds for the whole run; a suspect one stays suspect.
    if (base.State == "CLEAN") {
      base.State = "UNKNOWN";
      base.Confidence = "LOW";
    }
    base.Reasons.push_back("During-test interface accounting was unavailable.");
    return base;
  }

  base::Duration d = end.ObservedAt.Sub(start.ObservedAt);
  uint64_t rx = counterDelta(start.ReceiveBytes, end.ReceiveBytes);
  uint64_t tx = counterDelta(start.TransmitBytes, end.TransmitBytes);
  uint64_t urx = unattributed(rx, expected_rx);
  uint64_t utx = unattributed(tx, expected_tx);

  model::TrafficAccounting acc;
  acc.ObservedReceiveBytes = rx;
  acc.ObservedTransmitBytes = tx;
  acc.KestrovanExpectedReceiveBytes = expected_rx;
  acc.KestrovanExpectedTransmitBytes = expected_tx;
  acc.UnattributedReceiveBytes = urx;
  acc.UnattributedTransmitBytes = utx;
  acc.IntervalMS = base::ToMilliseconds(d);
  // Avoids dividing by zero; for a zero interval the rates keep their initial values.
  if (d.count() > 0) {
    double seconds = base::ToSeconds(d);
    // Bytes to megabits per second: 20,000,000 bytes over 10 s is 160,000,000 bits, or 16 Mbps.
    acc.UnattributedReceiveMbps = static_cast<double>(urx) * 8 / seconds / 1e6;
    acc.UnattributedTransmitMbps = static_cast<double>(utx) * 8 / seconds / 1e6;
  }
  acc.Confidence = "MEDIUM";
  acc.Caveat = "OS interface counters and application byte accounting may not align exactly.";
  base.Accounting = acc;

  base.Evidence.push_back(
      base::Format("Interface received %.2f MB; Kestrovan expected %.2f MB; unattributed %.2f MB.",
                   static_cast<double>(rx) / 1e6, static_cast<double>(expected_rx) / 1e6,
                   static_cast<double>(urx) / 1e6));

  std::string state = classifyRates(acc.UnattributedReceiveMbps, acc.UnattributedTransmitMbps, t);
  if (rank(state) > rank(base.State)) {
    base.State = state;
    base.Reasons.push_back(
        "Unattributed traffic was observed on this computer during the diagnostic.");
  }
  // Runs after the possible raise, so it sees the final state. A suspect verdict that came in with
  // HIGH also drops to MEDIUM.
  if (base.State != "CLEAN") base.Confidence = "MEDIUM";
  return base;
}

}  // namespace kestrovan::localanalysis
