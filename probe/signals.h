#pragma once

namespace kestrovan::probe {

// What the operator asks of a running server: stop (SIGTERM, SIGINT) or
// enter and leave maintenance (SIGUSR1, SIGUSR2).
enum class OperatorSignal { Stop, MaintenanceOn, MaintenanceOff };

// Signals are taken by one waiting thread, never by a handler. Call before
// any other thread starts, so every thread inherits the blocked set; a
// closed peer's write then fails with an error instead of a signal.
void BlockOperatorSignals();

// Waits for the next operator signal.
OperatorSignal WaitForOperatorSignal();

}  // namespace kestrovan::probe
