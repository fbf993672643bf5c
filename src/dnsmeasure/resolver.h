// The system resolver under a context. The platform lookup cannot be
// cancelled, so it runs on a worker thread of its own and the caller
// returns when the context ends; the worker then finishes alone and drops
// its answer (it owns what it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Runs `work` on a worker thread and waits for its answer or the context's
// end, whichever is first; the forward and reverse lookups go through it.
base::Result<std::vector<std::string>> boundedLookup(
    const base::Context& ctx, const std::string& what,
    std::function<base::Result<std::vector<std::string>>()> work);

// Blocking, run on the worker: the system lookup in the texts above.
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
