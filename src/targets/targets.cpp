/*
 * Turns a JSON target list into a model::TargetConfig and picks targets out of it. Load passes a
 * file's text to Parse, which alone checks ids, probe ids and the connectivity address; the
 * selection functions take its result as it is and keep the list's order. FindTargets only chooses
 * a path, asking its callback what exists. Nothing is kept between calls.
 */
#include "targets/targets.h"

#include <map>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/record.h"
#include "base/strings.h"
#include "base/url.h"

namespace kestrovan::targets {

base::Result<model::TargetConfig> Load(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data.ok()) return data.error();
  return Parse(data.value());
}

base::Result<model::TargetConfig> Parse(std::string_view json) {
  model::TargetConfig config;
  if (auto err = base::json::Unmarshal(json, &config)) {
    return base::Errorf("parse targets: %w", err);
  }
  std::set<std::string> seen;
  for (const auto& t : config.Targets) {
    if (t.ID.empty() || t.DisplayName.empty() || t.Group.empty()) {
      return base::Error(base::ErrorKind::kInvalidInput,
                         "target id, displayName and group are required");
    }
    // Disabled targets count too, so enabling one later cannot bring in a second target with the
    // same id. The comparison is exact: "a" and "A" are different ids.
    if (!seen.insert(t.ID).second)
      return base::Errorf(base::ErrorKind::kInvalidInput, "duplicate target id %q", t.ID);
  }
  // A probe is looked up by its probe id: two entries sharing one would
  // make which of them gets measured depend on their order.
  std::map<std::string, std::string> probes;  // probe id -> target id
  for (const auto& t : config.Targets) {
    if (!t.IsControlledProbe() || t.ProbeID.empty()) continue;
    // try_emplace leaves an existing entry alone, so it->second still names the earlier target: if
    // t1 and then t2 use probe id p, the error names t1 and t2 in that order.
    auto [it, fresh] = probes.try_emplace(t.ProbeID, t.ID);
    if (!fresh) {
      return base::Errorf(base::ErrorKind::kInvalidInput,
                          "duplicate probe id %q (targets %q and %q)", t.ProbeID, it->second, t.ID);
    }
  }
  if (const auto& check = config.ConnectivityCheck) {
    auto u = base::ParseRequestURL(check->URL);
    // The ok() test must come first, since u holds a URL only on success. An https address fails
    // here as well.
    if (!u.ok() || u->Scheme != "http" || u->Hostname().empty()) {
      return base::Errorf("connectivityCheck url %q is not a plain http address", check->URL);
    }
  }
  return config;
}

// Does not look at Enabled itself, so pass a list already filtered. An empty `only` selects every
// controlled probe.
std::vector<model::Target> ControlledTargets(const std::vector<model::Target>& enabled,
                                             const std::string& only) {
  std::vector<model::Target> out;
  for (const auto& t : enabled) {
    if (t.IsControlledProbe() && (only.empty() || t.ProbeID == only)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> ProbeIDs(const model::TargetConfig& config) {
  std::vector<std::string> out;
  for (const auto& t : config.Targets) {
    if (t.IsControlledProbe()) out.push_back(t.ProbeID);
  }
  return out;
}

std::vector<model::Target> Enabled(const model::TargetConfig& config) {
  std::vector<model::Target> out;
  for (const auto& t : config.Targets) {
    if (t.Enabled) out.push_back(t);
  }
  return out;
}

// `found` is written either way: a copy of the first enabled match, or a default Target when there
// is none or the test name is unknown.
bool FirstFor(const model::TargetConfig& config, const std::string& test, model::Target* found) {
  std::string name = base::AsciiLower(test);
  for (const auto& t : config.Targets) {
    if (!t.Enabled) continue;
    bool match = (name == "latency" && t.Tests.Latency) ||
                 (name == "download" && t.Tests.Download) || (name == "upload" && t.Tests.Upload) ||
                 (name == "https" && t.Tests.HTTPS) || (name == "traceroute" && t.Tests.Traceroute);
    if (match) {
      *found = t;
      return true;
    }
  }
  *found = model::Target{};
  return false;
}

std::string FindTargets(const std::function<bool(const std::string&)>& exists,
                        const std::string& program_dir) {
  if (exists("targets.json")) return "targets.json";
  std::string beside = base::JoinPath(program_dir, "targets.json");
  if (exists(beside)) return beside;
  // Installed: PREFIX/bin/kestrovan ships PREFIX/share/kestrovan/targets.json.
  if (program_dir != ".") {
    // With program_dir /opt/k/bin this gives /opt/k/share/kestrovan/targets.json.
    std::string installed = base::JoinPath(base::Dir(program_dir), "share/kestrovan/targets.json");
    if (exists(installed)) return installed;
  }
  // The error then names the place a built tree puts it.
  return beside;
}

}  // namespace kestrovan::targets
