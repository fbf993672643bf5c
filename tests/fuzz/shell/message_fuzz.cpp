// What the page posts to the shell, and the addresses the web view asks
// about: whatever the bytes, a message is refused or read into a call
// whose arguments are one JSON array of the input, the answer to it is one
// script literal that decodes back to the text, and an address is never
// both the page's own and one for the browser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/bridge.h"

namespace {

using namespace kestrovan;

void CheckLiteral(const std::string& script, std::string_view prefix, std::string_view text) {
  if (script.compare(0, prefix.size(), prefix) != 0) std::abort();
  std::string_view literal = std::string_view(script).substr(prefix.size());
  base::JsonReader rd(literal);
  std::string_view s;
  std::string scratch;
  if (!rd.ReadString(&s, &scratch)) std::abort();
  literal = literal.substr(0, rd.offset());
  if (script.substr(prefix.size() + literal.size()) != ") : false)") std::abort();
  // One canonical literal: what it decodes to is written back the same
  // way, and text without escapes or bad bytes is kept as it is.
  std::string again;
  base::AppendJsonString(&again, s);
  if (again != literal) std::abort();
  if (literal.size() == text.size() + 2 && s != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto m = shell::ParseMessage(in);
  if (m.ok() && m.value().type == shell::Message::Type::kCall) {
    const auto& call = m.value();
    if (call.id == 0 || call.name.empty()) std::abort();
    base::JsonReader rd(call.args);
    if (rd.Peek() != base::JsonReader::Type::kArray || !rd.Skip() || !rd.AtEnd()) std::abort();
  }

  CheckLiteral(shell::SettleScript(1, true, in),
               "(window.__kestrovanBridge ? window.__kestrovanBridge.settle(1, true, ", in);

  auto nav = shell::DecideNavigation(in);
  if (shell::IsAppURI(in) && nav != shell::Navigation::kLoad) std::abort();
  if (shell::IsExternalURL(in) && nav != shell::Navigation::kOpenExternally) std::abort();
  if (auto doc = shell::DocumentName(in)) {
    if (!shell::IsAppURI(in) || doc->empty() || doc->find('/') != std::string::npos) std::abort();
  }
  return 0;
}
