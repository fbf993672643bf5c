#include "model/model.h"

#include <array>
#include <string>

#include "base/record.h"
#include "base/strings.h"

namespace kestrovan::model {

std::string EncodeReport(const Report& report) {
  return base::json::Marshal(report);
}

base::Result<Report> DecodeReport(std::string_view json) {
  Report r;
  if (auto err = base::json::UnmarshalBounded(json, &r, kMaxReportListBytes)) return err;
  return r;
}

namespace {

// The keys Save always writes; a document without them was never a report.
constexpr std::array<std::string_view, 2> kIdentityKeys = {"schema_version", "started_at"};

// Checks the top level only; syntax errors are left to the decoder, which
// words them the same way for every reader.
base::Error checkIdentity(std::string_view json) {
  base::JsonReader rd(json);
  auto type = rd.Peek();
  if (type == base::JsonReader::Type::kInvalid || type == base::JsonReader::Type::kEnd)
    return base::Error();
  if (type != base::JsonReader::Type::kObject) {
    return base::Error(
        base::ErrorKind::kInvalidInput,
        std::string("not a report: a JSON ") + base::json::JsonTypeName(type) + ", not an object");
  }
  std::array<bool, kIdentityKeys.size()> seen{};
  if (!rd.BeginObject()) return base::Error();
  std::string_view key;
  while (rd.NextKey(&key)) {
    for (size_t i = 0; i < kIdentityKeys.size(); ++i) {
      if (base::AsciiEqualFold(key, kIdentityKeys[i])) seen[i] = true;
    }
    if (!rd.Skip()) return base::Error();
  }
  if (rd.failed()) return base::Error();
  for (size_t i = 0; i < kIdentityKeys.size(); ++i) {
    if (!seen[i])
      return base::Error(base::ErrorKind::kInvalidInput,
                         "not a report: missing \"" + std::string(kIdentityKeys[i]) + "\"");
  }
  return base::Error();
}

}  // namespace

base::Result<Report> DecodeSavedReport(std::string_view json) {
  if (auto err = checkIdentity(json)) return err;
  return DecodeReport(json);
}

}  // namespace kestrovan::model
