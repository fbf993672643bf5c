// Progress events of a run and the user-facing errors every operation
// returns instead of a raw error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/record.h"
#include "base/time.h"

namespace kestrovan::service {

using EventType = std::string;

inline const EventType kTestStarted = "TEST_STARTED";
inline const EventType kStageStarted = "STAGE_STARTED";
inline const EventType kStageCompleted = "STAGE_COMPLETED";
inline const EventType kTargetStarted = "TARGET_STARTED";
inline const EventType kTargetCompleted = "TARGET_COMPLETED";
inline const EventType kStageProgress = "STAGE_PROGRESS";
inline const EventType kBytesTransferred = "BYTES_TRANSFERRED";
inline const EventType kDiagnosisStarted = "DIAGNOSIS_STARTED";
inline const EventType kTestCompleted = "TEST_COMPLETED";
inline const EventType kTestCancelled = "TEST_CANCELLED";
inline const EventType kTestFailed = "TEST_FAILED";

// Stage codes of a run, in order.
inline const char* const kStageNetwork = "NETWORK";
inline const char* const kStageGateway = "GATEWAY";
inline const char* const kStageDNS = "DNS";
inline const char* const kStagePublicServices = "PUBLIC_SERVICES";
inline const char* const kStageProbe = "PROBE";
inline const char* const kStageFallbackLoad = "FALLBACK_LOAD";
inline const char* const kStageTraceroute = "TRACEROUTE";
inline const char* const kStageAnalysis = "ANALYSIS";
inline const char* const kStageSave = "SAVE";

// Each stage's place in a run, as the progress events count it: the number
// of stages complete when it starts.
inline constexpr int kTotalStages = 9;
inline constexpr int kPlaceNetwork = 0;
inline constexpr int kPlaceGateway = 1;
inline constexpr int kPlaceDNS = 2;
inline constexpr int kPlacePublicServices = 3;
inline constexpr int kPlaceProbe = 4;
inline constexpr int kPlaceFallbackLoad = 5;
inline constexpr int kPlaceTraceroute = 6;
inline constexpr int kPlaceAnalysis = 7;
inline constexpr int kPlaceSave = 8;

// What became of a target or a stage that did not measure what it set out
// to; a TARGET_COMPLETED or STAGE_COMPLETED event without one measured.
inline const char* const kOutcomeNotAttempted = "NOT_ATTEMPTED";
inline const char* const kOutcomeFailed = "FAILED";

struct ProgressEvent {
  EventType Type;
  std::string Stage;
  std::string Message;
  std::string TargetID;
  std::string Target;
  std::string Outcome;  // empty, kOutcomeNotAttempted or kOutcomeFailed
  int64_t CompletedStages = 0;
  int64_t TotalStages = 0;
  int64_t Bytes = 0;
  int64_t ElapsedMS = 0;
  base::Time At;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("type", &ProgressEvent::Type),
                           F("stage", &ProgressEvent::Stage, kOmitEmpty),
                           F("message", &ProgressEvent::Message, kOmitEmpty),
                           F("targetId", &ProgressEvent::TargetID, kOmitEmpty),
                           F("target", &ProgressEvent::Target, kOmitEmpty),
                           F("outcome", &ProgressEvent::Outcome, kOmitEmpty),
                           F("completedStages", &ProgressEvent::CompletedStages),
                           F("totalStages", &ProgressEvent::TotalStages),
                           F("bytes", &ProgressEvent::Bytes, kOmitEmpty),
                           F("elapsedMs", &ProgressEvent::ElapsedMS), F("at", &ProgressEvent::At));
  }
  bool operator==(const ProgressEvent&) const = default;
};

using EventSink = std::function<void(const ProgressEvent&)>;

// The example address shown when a website address is malformed.
inline const char* const kExampleURL = "https://www.example.com";

struct UserError {
  std::string Code;
  std::string Message;
  std::string Technical;

  // As an error its text is its message.
  const std::string& Error() const { return Message; }

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("Code", &UserError::Code), F("Message", &UserError::Message),
                           F("Technical", &UserError::Technical));
  }
  bool operator==(const UserError&) const = default;
};

// Turns an error into the user-facing error by its kind (an error without
// one by the phrases in its text); no error gives none.
std::optional<UserError> MapError(const base::Error& err);

// Errors made directly by the application.
UserError BusyError();
UserError SettingsError();
UserError ReportInvalidError(const base::Error& decode_error);

}  // namespace kestrovan::service
