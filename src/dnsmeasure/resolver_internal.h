// For the dnsmeasure package's own files and tests: the bounded and system lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "dnsmeasure/resolver.h"

namespace kestrovan::dnsmeasure {

// Runs `work` on a worker thread and waits for its answer or the context's
// end, whichever is first; the forward and reverse lookups go through it.
base::Result<std::vector<std::string>> boundedLookup(
    const base::Context& ctx, const std::string& what,
    std::function<base::Result<std::vector<std::string>>()> work);

// Blocking, run on the worker: the system lookup, failing with the texts
// of LookupHost and LookupAddr.
base::Result<std::vector<std::string>> platformLookup(const std::string& name, Family family);
base::Result<std::vector<std::string>> platformReverse(const std::string& ip);

// ---- per platform ----
// What the system resolver said of a name: its addresses as text in its
// order (repeats kept), or that the name has none, or its reason for failing.
struct SystemAnswer {
  std::vector<std::string> addresses;
  bool no_such_host = false;
  std::string reason;
};
SystemAnswer systemLookup(const std::string& name, Family family);
// The name of an address given as 4 or 16 bytes; errors are the system's
// reason alone.
base::Result<std::string> systemReverse(const uint8_t* address, size_t size);

}  // namespace kestrovan::dnsmeasure
