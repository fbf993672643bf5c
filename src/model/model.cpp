#include "model/model.h"

#include "base/record.h"

namespace kestrovan::model {

std::string EncodeReport(const Report& report) {
  return base::json::Marshal(report);
}

base::Result<Report> DecodeReport(std::string_view json) {
  Report r;
  if (auto err = base::json::Unmarshal(json, &r)) return err;
  return r;
}

}  // namespace kestrovan::model
