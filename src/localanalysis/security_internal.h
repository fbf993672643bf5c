// For the localanalysis package's own files and tests: the security pieces.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"

namespace kestrovan::localanalysis {

// "NAME at ADDRESSES; discovery METHODS."
std::string deviceEvidence(const model::LocalDevice& d);
// Equal as multisets: sorted copies joined with "|" compare equal.
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The IPv4 /24 network of an address ("10.1.2.0/24"), empty otherwise.
std::string subnet(const std::string& address);

}  // namespace kestrovan::localanalysis
