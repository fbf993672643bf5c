// Reading and querying the targets file (the list of measurement
// destinations). The file is read afresh on every use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/targets.h"

namespace kestrovan::targets {

// Reads and checks the file: every target needs an id, a display name and
// a group, and ids are unique (case-sensitive), disabled targets included;
// so are the probe ids of controlled probes.
base::Result<model::TargetConfig> Load(const std::string& path);
// The checks of Load on the file's bytes.
base::Result<model::TargetConfig> Parse(std::string_view json);

// The enabled targets, in file order.
std::vector<model::Target> Enabled(const model::TargetConfig& config);

// The controlled probes among `enabled` (only the one with ProbeID `only`
// when it is non-empty), in file order.
std::vector<model::Target> ControlledTargets(const std::vector<model::Target>& enabled,
                                             const std::string& only);

// The first enabled target whose flag `test` is set; `test` is one of
// "latency", "download", "upload", "https", "traceroute" in any letter case.
// Any other name (including "dns" and "tcp") finds nothing.
bool FirstFor(const model::TargetConfig& config, const std::string& test, model::Target* found);

// The probe ids of every controlled probe the file lists, enabled or not,
// in file order.
std::vector<std::string> ProbeIDs(const model::TargetConfig& config);

// The targets file the application uses: "targets.json" in the working
// directory when it exists, else the one beside the running program, else
// the installed one (share/kestrovan/targets.json under the folder that
// holds the program's bin/); the one beside the program when none exists.
// `exists` and `program_dir` are injected so the rule is testable.
std::string FindTargets(const std::function<bool(const std::string&)>& exists,
                        const std::string& program_dir);
// The same with the real file system and program location.
std::string FindTargets();

}  // namespace kestrovan::targets
