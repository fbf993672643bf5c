// The presentation's pieces, for the package's own files and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "consumer/consumer.h"

namespace kestrovan::consumer {

Category category(const std::string& name, int64_t score, const std::string& status);
// Integer mean, truncated; 0 for an empty list.
int64_t average(const std::vector<int64_t>& values);
Proof proof(const model::Report& report);

}  // namespace kestrovan::consumer
