// The system resolver under a context. The platform lookup cannot be
// cancelled, so it runs on a worker thread of its own and the caller
// returns when the context ends; the worker then finishes alone and drops
// its answer (it owns what it writes).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kestrovan::dnsmeasure {

enum class Family { kAny, kIPv4 };

// Every address of `name` (literals come back as themselves), in the
// system's order without repeats. Errors read "lookup NAME: reason".
base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, const std::string& name,
                                                  Family family = Family::kAny);

// The names of an address (reverse lookup). Errors read "lookup ADDR: reason".
base::Result<std::vector<std::string>> LookupAddr(const base::Context& ctx, const std::string& ip);

}  // namespace kestrovan::dnsmeasure
