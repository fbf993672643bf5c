/*
 * Builds and checks the text that passes between the page and the shell, and sorts addresses by
 * what may be done with them. The C++ side keeps no state: waiting calls and event handlers live
 * in the page's script. A call posted by the page goes through ParseMessage, and its id must come
 * back in SettleScript, which finds the promise by it. Events go out through DeliverScript and are
 * dropped by the page when no handler is registered, which is why they have to wait for the page's
 * ready message. DocumentName and DecideNavigation both rest on IsAppURI and so agree on the
 * origin.
 */
#include "shell/bridge.h"

#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace kestrovan::shell {

namespace {

// Ends without a slash so that the bare origin matches too. A prefix match alone therefore proves
// nothing about the host; IsAppURI also checks the character that follows.
constexpr std::string_view kAppPrefix = "kestrovan://app";

// The result includes its surrounding quotes. Text that does not come from this code must pass
// through here before it goes into a script.
std::string Literal(std::string_view text) {
  std::string out;
  base::AppendJsonString(&out, text);
  return out;
}

// The page's half. Promises wait in `pending` by id until the shell
// settles them; handlers are kept per event name in registration order.
// The settle and deliver functions the shell evaluates sit on a frozen,
// non-writable property so page code cannot replace them by accident.
constexpr std::string_view kBridgeBody = R"JS(
  "use strict";
  if (window.kestrovan) return;
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;

  function post(message) {
    var host = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.kestrovan;
    if (!host) throw new Error("kestrovan: the application is not reachable from this page");
    host.postMessage(JSON.stringify(message));
  }

  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, {resolve: resolve, reject: reject, name: String(name)});
      try {
        post({type: "call", id: id, name: String(name), args: args});
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  function on(event, handler) {
    if (typeof handler !== "function") throw new TypeError("kestrovan.on: the handler is not a function");
    var name = String(event);
    if (!handlers.has(name)) handlers.set(name, []);
    handlers.get(name).push(handler);
    return function () {
      var list = handlers.get(name);
      var i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
  }

  function openURL(url) {
    try {
      post({type: "open", url: String(url)});
    } catch (e) {
      console.error(e);
    }
  }

  function settle(id, ok, text) {
    var p = pending.get(id);
    if (!p) return false;
    pending.delete(id);
    if (!ok) {
      p.reject(new Error(text));
      return true;
    }
    var value = null;
    if (text !== "") {
      try {
        value = JSON.parse(text);
      } catch (e) {
        p.reject(new Error(p.name + ": malformed result: " + e.message));
        return true;
      }
    }
    p.resolve(value);
    return true;
  }

  function deliver(event, payload) {
    var list = handlers.get(event);
    if (!list || list.length === 0) return 0;
    var value;
    try {
      value = JSON.parse(payload);
    } catch (e) {
      console.error("kestrovan: event " + event + ": malformed payload: " + e.message);
      return 0;
    }
    // A copy: a handler that unsubscribes does not skip its neighbour.
    list.slice().forEach(function (handler) {
      try {
        handler(value);
      } catch (e) {
        console.error(e);
      }
    });
    return list.length;
  }

  Object.defineProperty(window, "__kestrovanBridge", {
    value: Object.freeze({settle: settle, deliver: deliver})
  });
  window.kestrovan = Object.freeze({call: call, on: on, openURL: openURL});

  // Events wait in the shell until the page's scripts have run and
  // registered their handlers.
  function ready() {
    try {
      post({type: "ready"});
    } catch (e) {
      console.error(e);
    }
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", ready, {once: true});
  } else {
    ready();
  }
)JS";

}  // namespace

// Wraps the body and the config in one function. The body's early return leaves that whole
// function, so when the script runs a second time in a page, the config is not assigned again
// either.
std::string BridgeScript(const PageConfig& config) {
  std::string out =
      "// The page's way to the application; written by the window shell.\n(function () {";
  out += kBridgeBody;
  out += "  window.kestrovanConfig = Object.freeze({releaseManifestURL: ";
  // An unset address becomes the literal "", so the property exists and is a string either way.
  out += Literal(config.releaseManifestURL);
  out += ", releaseHomeURL: ";
  out += Literal(config.releaseHomeURL);
  out += "});\n})();\n";
  return out;
}

// Keys may come in any order and "type" may be last, so the loop only collects values and the
// checks by type wait until the whole object is read. Unknown keys are skipped. A break inside the
// loop means that the reader has failed; the test after the loop turns that into the error.
base::Result<Message> ParseMessage(std::string_view json) {
  base::JsonReader rd(json);
  Message m;
  std::string type;
  bool has_id = false, has_name = false, has_args = false, has_url = false;
  std::string scratch;
  auto read_string = [&](std::string* out) {
    std::string_view s;
    if (!rd.ReadString(&s, &scratch)) return false;
    // Copied at once, because the view may point into scratch, which the next string read uses
    // again.
    out->assign(s);
    return true;
  };
  if (!rd.BeginObject()) return base::Error("message: " + rd.error());
  std::string_view key;
  while (rd.NextKey(&key)) {
    if (key == "type") {
      if (!read_string(&type)) break;
    } else if (key == "id") {
      std::string_view num;
      if (!rd.ReadNumber(&num)) break;
      auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), m.id);
      // The digits must fill the whole token: "1.5" stops at the point and "1e3" at the "e", "-3"
      // does not parse as unsigned, and a number beyond 64 bits sets ec. Zero is refused because
      // the page numbers its calls from 1.
      if (ec != std::errc() || end != num.data() + num.size() || m.id == 0) {
        return base::Errorf("message: id %s is not a positive whole number", std::string(num));
      }
      has_id = true;
    } else if (key == "name") {
      if (!read_string(&m.name)) break;
      has_name = true;
    } else if (key == "args") {
      if (rd.Peek() != base::JsonReader::Type::kArray) {
        // Peek can also fail on broken JSON. Then the reader's own error is the useful one, not
        // the complaint about the type.
        if (rd.failed()) break;
        return base::Error("message: args is not an array");
      }
      size_t start = rd.offset();
      if (!rd.Skip()) break;
      // Takes the array's source text between the two offsets, not a rewritten form, so spacing
      // and number formats reach the operation unchanged. Skip has walked the value by then, so
      // its end is known.
      m.args.assign(json.substr(start, rd.offset() - start));
      has_args = true;
    } else if (key == "url") {
      if (!read_string(&m.url)) break;
      has_url = true;
    } else if (!rd.Skip()) {
      break;
    }
  }
  // NextKey returns false both at the closing brace and on an error, so failure has to be ruled
  // out before the text after the object is looked at.
  if (rd.failed()) return base::Error("message: " + rd.error());
  if (!rd.AtEnd()) return base::Error("message: text after the object");

  if (type == "call") {
    if (!has_id) return base::Error("message: call without an id");
    if (!has_name || m.name.empty()) return base::Error("message: call without an operation name");
    // The operation can count on an array, even when the page sent no arguments.
    if (!has_args) m.args = "[]";
    m.type = Message::Type::kCall;
  } else if (type == "open") {
    if (!has_url) return base::Error("message: open without a url");
    m.type = Message::Type::kOpen;
  } else if (type == "ready") {
    m.type = Message::Type::kReady;
  } else {
    // A message without a type also ends here, as unknown type "".
    return base::Errorf("message: unknown type %q", type);
  }
  return m;
}

// The text is encoded twice on purpose: the result {"a":1} travels as the literal "{\"a\":1}",
// which the page parses back. In a document without the bridge the script gives false and does not
// throw.
std::string SettleScript(uint64_t id, bool ok, std::string_view text) {
  return base::Format(
      "(window.__kestrovanBridge ? window.__kestrovanBridge.settle(%d, %s, %s) : false)", id,
      ok ? "true" : "false", Literal(text));
}

// Without the bridge the script gives 0, the same answer as when no handler is registered.
std::string DeliverScript(std::string_view event, std::string_view payload) {
  return base::Format("(window.__kestrovanBridge ? window.__kestrovanBridge.deliver(%s, %s) : 0)",
                      Literal(event), Literal(payload));
}

bool IsAppURI(std::string_view uri) {
  if (!base::AsciiHasPrefixFold(uri, kAppPrefix)) return false;
  if (uri.size() == kAppPrefix.size()) return true;
  char next = uri[kAppPrefix.size()];
  return next == '/' || next == '?' || next == '#';
}

bool IsExternalURL(std::string_view uri) {
  size_t host;
  if (base::AsciiHasPrefixFold(uri, "https://")) {
    host = 8;
  } else if (base::AsciiHasPrefixFold(uri, "http://")) {
    host = 7;
  } else {
    return false;
  }
  if (uri.size() <= host || uri[host] == '/' || uri[host] == '?' || uri[host] == '#') return false;
  for (char c : uri) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the limit for
    // control bytes. As unsigned they pass, so UTF-8 text in an address is allowed.
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> DocumentName(std::string_view uri) {
  if (!IsAppURI(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppPrefix.size());
  // The query goes before the search for slashes, so a slash inside it does not make a path
  // nested: "/app.js?p=a/b" gives "app.js". Without a query or fragment the position is npos and
  // the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  // Removes one slash only; "//x" keeps its second and is refused below as nested.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string("index.html");
  if (path.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// Only the origin counts for kLoad. A nested path of the page's origin is still allowed as a
// navigation although DocumentName finds no document for it.
Navigation DecideNavigation(std::string_view uri) {
  if (IsAppURI(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::kLoad;
  if (IsExternalURL(uri)) return Navigation::kOpenExternally;
  return Navigation::kRefuse;
}

// Three decimals are enough to keep neighbouring 8-bit alpha steps, about 0.004 apart, distinct.
std::string WindowStyleSheet(const Colour& background) {
  return base::Format("window { background-color: rgba(%d, %d, %d, %.3f); }", background.red,
                      background.green, background.blue, background.alpha);
}

}  // namespace kestrovan::shell
