// The shell's decisions that need no window: the page's half of the bridge
// (bridge.js), the messages the page posts, the scripts that answer them,
// which addresses the web view may load, which embedded document an
// address names and the window's own style sheet. Every platform half uses these, and they are
// tested and fuzzed without a display.
//
// Messages from the page are JSON objects with a "type":
//   {"type":"call","id":7,"name":"Version","args":[]}   call an operation
//   {"type":"open","url":"https://..."}                 openURL
//   {"type":"ready"}                                    handlers registered
// The shell answers a call with SettleScript and sends events with
// DeliverScript; both carry their JSON text as a JS string literal that the
// page parses, so no result can break out of its script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::shell {

// The page's origin: "kestrovan://app/", documents at its root.
inline constexpr std::string_view kScheme = "kestrovan";
inline constexpr std::string_view kStartURL = "kestrovan://app/index.html";
// The name of the script message handler bridge.js posts to.
inline constexpr std::string_view kMessageHandler = "kestrovan";
// The one document the shell writes itself.
inline constexpr std::string_view kBridgeDocument = "bridge.js";

// What window.kestrovanConfig holds.
struct PageConfig {
  std::string releaseManifestURL;
  std::string releaseHomeURL;
};

// bridge.js: window.kestrovan (call, on, openURL) over the message handler,
// and window.kestrovanConfig.
std::string BridgeScript(const PageConfig& config);

struct Message {
  enum class Type { kCall, kOpen, kReady };
  Type type = Type::kReady;
  uint64_t id = 0;   // call: the page's promise
  std::string name;  // call: the operation
  std::string args;  // call: the JSON argument array, as the page sent it
  std::string url;   // open
};

// Reads one message of the page; an error says what is wrong with it.
base::Result<Message> ParseMessage(std::string_view json);

// The script that settles the page's call `id`: resolved with the JSON
// `text` (empty: null), or rejected with an Error whose message is `text`.
// Evaluates to true when the page was still waiting for that call.
std::string SettleScript(uint64_t id, bool ok, std::string_view text);
// The script that hands `payload` (JSON text) to the page's handlers of
// `event`; evaluates to the number of handlers that got it.
std::string DeliverScript(std::string_view event, std::string_view payload);

// True for an address of the page's origin ("kestrovan://app" and a path).
bool IsAppURI(std::string_view uri);
// True for an http or https address with a host and nothing that a
// command line or the opener could misread (white space, control bytes).
bool IsExternalURL(std::string_view uri);

// The embedded document an address of the page's origin names: its path
// without the leading slash, query and fragment ("" and "/" name
// "index.html"). None for other addresses and for nested paths.
std::optional<std::string> DocumentName(std::string_view uri);

// What the web view does with a navigation to `uri`.
enum class Navigation {
  kLoad,            // the page's own documents (and the empty document)
  kOpenExternally,  // http(s): the system's browser, not the window
  kRefuse,          // anything else (file:, data:, javascript:, ...)
};
Navigation DecideNavigation(std::string_view uri);

struct Colour {
  uint8_t red = 0, green = 0, blue = 0;
  double alpha = 1;  // 0 to 1
};

// The toolkit's style sheet that paints the window in `background`:
// "window { background-color: rgba(8, 18, 32, 1.000); }", with a decimal
// point in every locale (the toolkit's parser reads no other).
std::string WindowStyleSheet(const Colour& background);

}  // namespace kestrovan::shell
