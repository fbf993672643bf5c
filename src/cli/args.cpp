#include "cli/args.h"

#include <cstdio>
#include <cstdlib>

namespace kestrovan::cli {

void PrintError(const std::string& verb, const std::string& message) {
  std::fprintf(stderr, "kestrovan%s%s: %s\n", verb.empty() ? "" : " ", verb.c_str(),
               message.c_str());
}

void Args::Text(const std::string& name, std::string* out) {
  texts_[name] = out;
}
void Args::Flag(const std::string& name, bool* out) {
  flags_[name] = out;
}
void Args::Duration(const std::string& name, base::Duration* out) {
  durations_[name] = out;
}
void Args::Int(const std::string& name, int* out, int min, int max) {
  ints_[name] = {out, min, max};
}
void Args::Positional(const std::string& name, std::string* out, bool required) {
  positionals_.push_back({name, out, required});
}

bool Args::Parse(const std::vector<std::string>& args) {
  auto usage_error = [&](const std::string& msg) {
    PrintError(verb_, msg);
    std::fprintf(stderr, "usage: kestrovan %s\n", usage_.c_str());
    return false;
  };
  size_t pos = 0;
  bool only_positionals = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_positionals && a == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && a.size() > 1 && a[0] == '-') {
      if (a == "-h" || a == "--help") {
        std::printf("usage: kestrovan %s\n", usage_.c_str());
        help_ = true;
        return false;
      }
      std::string name = a.substr(a[1] == '-' ? 2 : 1);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (auto f = flags_.find(name); f != flags_.end()) {
        if (value) return usage_error("flag --" + name + " takes no value");
        *f->second = true;
        continue;
      }
      auto t = texts_.find(name);
      auto d = durations_.find(name);
      auto n = ints_.find(name);
      if (t == texts_.end() && d == durations_.end() && n == ints_.end()) {
        return usage_error("unknown flag " + a);
      }
      if (!value) {
        if (i + 1 >= args.size()) return usage_error("flag --" + name + " needs a value");
        value = args[++i];
      }
      if (t != texts_.end()) {
        *t->second = *value;
        continue;
      }
      if (n != ints_.end()) {
        char* end = nullptr;
        long v = std::strtol(value->c_str(), &end, 10);
        if (value->empty() || *end != '\0' || v < n->second.min || v > n->second.max) {
          return usage_error("--" + name + ": expected a whole number from " +
                             std::to_string(n->second.min) + " to " +
                             std::to_string(n->second.max) + ", got \"" + *value + "\"");
        }
        *n->second.out = static_cast<int>(v);
        continue;
      }
      auto parsed = base::ParseDuration(*value);
      if (!parsed.ok() || parsed.value().count() <= 0) {
        return usage_error("--" + name +
                           ": expected a positive duration such as 500ms or 3s, got \"" + *value +
                           "\"");
      }
      *d->second = parsed.value();
      continue;
    }
    if (pos >= positionals_.size()) return usage_error("unexpected argument \"" + a + "\"");
    *positionals_[pos++].out = a;
  }
  for (; pos < positionals_.size(); ++pos) {
    if (positionals_[pos].required) return usage_error("missing " + positionals_[pos].name);
  }
  return true;
}

}  // namespace kestrovan::cli
