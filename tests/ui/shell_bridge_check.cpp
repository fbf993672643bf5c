// The window shell's bridge end to end, in a real window and web view: a
// page of this program's own calls operations, listens to events and asks
// for addresses to be opened; it reports what it saw through one last call
// and the program closes the window and checks the rest (hooks, context,
// what reached the browser hook). Run under a virtual display; exits 0
// when every check held.
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/locale.h"
#include "shell/shell.h"

namespace {

using namespace kestrovan;

// The two scripts load in order, because check.js uses the kestrovan object as soon as it runs.
// The ids are what check.js clicks and reads, and the text of "mark" is repeated there, so both
// must change together. Its non-ASCII characters show whether the document was decoded as UTF-8.
constexpr std::string_view kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge check</title></head>
<body style="background:#ffffff;color:#000000">
<h1 id="mark">Bridge ✓ ’</h1>
<a id="blank" href="https://example.invalid/blank" target="_blank">new window</a>
<a id="same" href="https://example.invalid/same">same window</a>
<a id="file" href="file:///etc/passwd">file</a>
<script src="bridge.js"></script>
<script src="check.js"></script>
</body></html>
)HTML";

// Every check pushes a failure text or nothing; the summary goes back to
// the program through "Report".
constexpr std::string_view kCheck = R"JS(
"use strict";
const failures = [];
let checks = 0;
function expect(cond, what) { checks++; if (!cond) failures.push(what); }
function same(a, b, what) {
  const x = JSON.stringify(a), y = JSON.stringify(b);
  expect(x === y, what + ": got " + x + ", want " + y);
}
async function rejects(p, text, what) {
  try { await p; expect(false, what + ": resolved"); }
  catch (e) { expect(e instanceof Error && e.message.includes(text), what + ": " + e.message); }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(pred, ms, what) {
  const end = Date.now() + ms;
  while (!pred() && Date.now() < end) await sleep(20);
  expect(pred(), what + ": not within " + ms + " ms");
}

// Handlers registered while the script loads: the event emitted by the
// start-up hook, before the page existed, must still arrive.
const early = [];
kestrovan.on("early", (p) => early.push(p));
const seqA = [], seqB = [];
kestrovan.on("seq", (p) => seqA.push(p.n));
kestrovan.on("seq", (p) => { if (p.n === 0) throw new Error("a handler that fails"); });
kestrovan.on("seq", (p) => seqB.push(p.n));

async function main() {
  const hostile = ["</script><script>window.__pwned=1</script>", "quote \" and ' and `${x}`",
                   "back\\slash", "line\u2028sep\u2029para\nnew", "emoji \ud83d\ude00 ’", ""];
  same(await kestrovan.call("Echo", ...hostile), hostile, "hostile strings round trip");
  same(await kestrovan.call("Echo", {a: [1, 2.5, null, true]}), [{a: [1, 2.5, null, true]}],
       "records round trip");
  same(await kestrovan.call("Echo"), [], "no arguments is an empty array");
  same(await kestrovan.call("Echo", undefined), [null], "undefined is sent as null");
  expect(window.__pwned === undefined, "a result ran as script");
  same(await kestrovan.call("Nothing"), null, "an empty result is null");
  same(await kestrovan.call("Null"), null, "null");
  await rejects(kestrovan.call("Missing"), 'unknown operation "Missing"', "unknown operation");
  await rejects(kestrovan.call("Fail", 1), "Fail: expected 0 arguments, got 1", "malformed call");
  await rejects(kestrovan.call("Garbage"), "Garbage: malformed result", "result that is not JSON");
  await rejects(kestrovan.call("Throw"), "Throw: broke", "operation that throws");

  // Each call on a thread of its own: Block waits for Release.
  const blocked = kestrovan.call("Block");
  await sleep(50);
  same(await kestrovan.call("Release"), true, "a second call while one blocks");
  same(await blocked, "released", "the blocked call ends once released");

  // Many concurrent calls all settle, each with its own result.
  const many = await Promise.all(Array.from({length: 64}, (_, i) => kestrovan.call("Echo", i)));
  same(many, Array.from({length: 64}, (_, i) => [i]), "64 concurrent calls");

  // Events from another thread, in order, to every handler, past one that throws.
  same(await kestrovan.call("EmitMany", 500), null, "EmitMany");
  await until(() => seqA.length >= 500 && seqB.length >= 500, 10000, "500 events");
  same(seqA, Array.from({length: 500}, (_, i) => i), "events in emission order");
  same(seqB, seqA, "every handler gets every event");
  same(early, [{before: "page"}], "event emitted before the page loaded");

  same(window.kestrovanConfig, {releaseManifestURL: "https://rel.example.invalid/release.json?q=\"'</script>",
                                releaseHomeURL: ""}, "kestrovanConfig");
  expect(document.characterSet === "UTF-8", "character set " + document.characterSet);
  same(document.getElementById("mark").textContent, "Bridge ✓ ’", "UTF-8 document text");
  localStorage.setItem("bridge-check", "kept");
  same(localStorage.getItem("bridge-check"), "kept", "local storage");
  const missing = await fetch("missing.js");
  same(missing.status, 404, "unknown document");
  const index = await fetch("index.html");
  same(index.status, 200, "index.html status");
  expect((index.headers.get("content-type") || "").startsWith("text/html"),
         "index.html type " + index.headers.get("content-type"));

  // Addresses: only http(s) reach the browser, and the page stays.
  kestrovan.openURL("https://example.invalid/open?a=1&b=2");
  kestrovan.openURL("file:///etc/passwd");
  kestrovan.openURL("javascript:alert(1)");
  document.getElementById("blank").click();
  document.getElementById("same").click();
  document.getElementById("file").click();
  window.open("https://example.invalid/popup");
  window.open("kestrovan://app/index.html");
  await sleep(500);
  expect(location.href === "kestrovan://app/index.html", "the page navigated to " + location.href);
  same(await kestrovan.call("Opened"), ["https://example.invalid/open?a=1&b=2",
       "https://example.invalid/blank", "https://example.invalid/same",
       "https://example.invalid/popup"], "addresses opened, each once");

  return {checks: checks, failures: failures};
}

main().catch((e) => ({checks: checks, failures: failures.concat(["threw: " + e])}))
    .then((r) => kestrovan.call("Report", r));
)JS";

// Returns the raw JSON text of the first element of an argument array, cut out between the
// reader's offsets before and after Skip: "[500]" gives "500", and a string keeps its quotes. An
// empty array, or text that is not an array, gives "".
std::string First(std::string_view args) {
  base::JsonReader rd(args);
  if (!rd.BeginArray() || !rd.NextElement()) return "";
  size_t start = rd.offset();
  rd.Skip();
  return std::string(args.substr(start, rd.offset() - start));
}

// State shared by the operations, the hooks, the watchdog and main; mu guards it while the shell
// runs. Block and the watchdog wait on the same cv for different conditions, so wakers use
// notify_all and each waiter tests its own predicate.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> opened;
  std::string report;
  bool startupCalled = false, shutdownCalled = false, callBeforeStartup = false;
  bool ctxAliveAtShutdown = false;
  base::Context ctx = base::Context::Background();
  std::string localeAtStartup;  // after the toolkit's start-up
};

// A null second argument makes setlocale report the current setting without changing it. The name
// is copied because a later setlocale call may overwrite the returned buffer.
std::string Locale(int category) {
  const char* name = std::setlocale(category, nullptr);
  return name ? name : "";
}

}  // namespace

int main() {
  // As the programs do; the test runs under a decimal-comma locale.
  base::AdoptUserLocale();
  // Taken after the user's locale is adopted and before the shell exists, so a change made by the
  // toolkit shows up as a difference from this string.
  const std::string locale = Locale(LC_ALL);
  Probe probe;
  std::vector<std::thread> emitters;
  shell::Options o;
  o.title = "Bridge check";
  o.width = 900;
  o.height = 700;
  o.background = {8, 18, 32, 1};
  // The quotes and the closing script tag would break a value pasted unescaped into a script; the
  // page compares what it receives with this exact text.
  o.releaseManifestURL = "https://rel.example.invalid/release.json?q=\"'</script>";
  o.storageName = "kestrovan-bridge-check";
  // The assets are static, so the returned pointers stay valid after the call. Other names give
  // null, which the page expects to see as a 404 when it fetches missing.js.
  o.documents = [](std::string_view name) -> const frontend::Asset* {
    static const frontend::Asset index{"index.html", "text/html; charset=utf-8", kIndex};
    static const frontend::Asset check{"check.js", "text/javascript; charset=utf-8", kCheck};
    if (name == "index.html") return &index;
    if (name == "check.js") return &check;
    return nullptr;
  };
  // Filled in once the shell is built. The lambdas below that capture by reference see the later
  // value, so none of them may run before that assignment.
  shell::Shell* window = nullptr;
  // Wraps an operation so that a call arriving before the start-up hook is recorded. The inner
  // scope releases the mutex before fn runs: several operations lock it themselves, and it is not
  // recursive.
  auto noted = [&probe](auto fn) {
    return [&probe, fn](std::string_view args) -> base::Result<std::string> {
      {
        std::lock_guard lock(probe.mu);
        if (!probe.startupCalled) probe.callBeforeStartup = true;
      }
      return fn(args);
    };
  };
  auto& ops = o.operations;
  // The arguments arrive as the text of a JSON array and go back unchanged, so the page gets an
  // array even for one argument: Echo(5) yields [5], and Echo() yields [].
  ops["Echo"] = noted([](std::string_view args) { return std::string(args); });
  ops["Nothing"] = noted([](std::string_view) { return std::string(); });
  ops["Null"] = noted([](std::string_view) { return std::string("null"); });
  ops["Fail"] = noted([](std::string_view) -> base::Result<std::string> {
    return base::Error("Fail: expected 0 arguments, got 1");
  });
  ops["Garbage"] = noted([](std::string_view) { return std::string("{not json"); });
  // The exception carries only "broke"; the page expects "Throw: broke", so the operation's name
  // has to be added on the way. Fail, by contrast, returns its whole message itself.
  ops["Throw"] = noted(
      [](std::string_view) -> base::Result<std::string> { throw std::runtime_error("broke"); });
  // Waiting gives up the mutex, which lets Release take it. If calls shared one thread, Release
  // could not run until this returned, so the time limit turns a hang into a wrong result the page
  // reports. Results are JSON text, hence the inner quotes.
  ops["Block"] = noted([&probe](std::string_view) -> base::Result<std::string> {
    std::unique_lock lock(probe.mu);
    if (!probe.cv.wait_for(lock, std::chrono::seconds(10), [&] { return probe.released; })) {
      return std::string("\"timed out: calls share one thread\"");
    }
    return std::string("\"released\"");
  });
  ops["Release"] = noted([&probe](std::string_view) {
    std::lock_guard lock(probe.mu);
    probe.released = true;
    probe.cv.notify_all();
    return std::string("true");
  });
  // Emits from a separate thread, so the call returns without waiting for the events. The thread
  // copies the pointer and n, since n dies with this call; the lock covers the emitters list. The
  // numbers run from 0 to n - 1, which lets the page check order and loss.
  ops["EmitMany"] = noted([&](std::string_view args) {
    int n = std::stoi(First(args));
    std::lock_guard lock(probe.mu);
    emitters.emplace_back([window, n] {
      for (int i = 0; i < n; ++i) window->emit("seq", "{\"n\":" + std::to_string(i) + "}");
    });
    return std::string("null");
  });
  // Lists the addresses in arrival order with repeats kept, so the page's exact comparison catches
  // a duplicate, a missing entry or a wrong order.
  ops["Opened"] = noted([&probe](std::string_view) {
    std::string out;
    base::JsonWriter w(&out, 0);
    std::lock_guard lock(probe.mu);
    w.BeginArray();
    for (const auto& u : probe.opened) w.String(u);
    w.EndArray();
    return out;
  });
  // First strips the argument array and leaves the page's summary object. It is stored before
  // close(), because main reads it after Run returns, and the lock is dropped first because the
  // shutdown hook takes the same mutex.
  ops["Report"] = noted([&](std::string_view args) {
    {
      std::lock_guard lock(probe.mu);
      probe.report = First(args);
    }
    window->close();
    return std::string("null");
  });
  // Records the address instead of launching a browser.
  o.openExternal = [&probe](const std::string& url) {
    std::lock_guard lock(probe.mu);
    probe.opened.push_back(url);
  };
  // Emits while the page does not exist yet, which tests that early events are kept for it. The
  // context is saved so that main can see whether it ended after Run.
  o.startup = [&](const base::Context& ctx) {
    std::lock_guard lock(probe.mu);
    probe.startupCalled = true;
    probe.ctx = ctx;
    probe.localeAtStartup = Locale(LC_ALL);
    window->emit("early", "{\"before\":\"page\"}");
  };
  // Samples the context at this moment; together with the check after Run, this places its end
  // after the shutdown hook began.
  o.shutdown = [&probe](const base::Context& ctx) {
    std::lock_guard lock(probe.mu);
    probe.shutdownCalled = true;
    probe.ctxAliveAtShutdown = !ctx.Done();
  };

  // The options are moved from here, so every operation and hook must be set above. The shell is
  // declared after probe and emitters and is therefore destroyed before them, while its callbacks'
  // captures still exist.
  shell::Shell shell(std::move(o));
  window = &shell;
  // A page that never reports must not hang the test.
  std::thread watchdog([&] {
    std::unique_lock lock(probe.mu);
    // Report does not notify, so after a normal run this wait ends through main's notify below. A
    // wake-up from Release finds the report still empty and goes back to waiting.
    if (!probe.cv.wait_for(lock, std::chrono::seconds(60), [&] { return !probe.report.empty(); })) {
      std::fprintf(stderr, "FAIL the page did not report within 60 s\n");
      shell.close();
    }
  });
  int status = shell.Run();
  {
    std::lock_guard lock(probe.mu);
    // The blank satisfies the watchdog's predicate when no report came, and since it contains
    // neither searched key, both page checks below still fail.
    if (probe.report.empty()) probe.report = " ";  // ends the watchdog
    probe.cv.notify_all();
  }
  watchdog.join();
  // The emitters call into the shell, so they must finish before it is destroyed; destroying a
  // thread that is still joinable would also terminate the program.
  for (auto& t : emitters) t.join();

  int failures = 0;
  // Prints and counts without stopping, so one run shows every failed check.
  auto check = [&](bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
  };
  check(status == 0, "Run returned " + std::to_string(status));
  check(probe.startupCalled && !probe.callBeforeStartup, "start-up hook before any call");
  check(probe.shutdownCalled && probe.ctxAliveAtShutdown, "shutdown hook while the context runs");
  check(probe.ctx.Done(), "the context ended after the window closed");
  // The whole locale string must be unchanged since before the shell was built, and the messages
  // category must be "C" as well.
  check(probe.localeAtStartup == locale && Locale(LC_MESSAGES) == "C",
        "the toolkit kept the locale the program chose (" + locale + "), messages in \"C\"");
  std::printf("page: %s\n", probe.report.c_str());
  // Matches the compact form without spaces that JSON.stringify produces; a list with any failure
  // has text after the bracket and does not match.
  check(probe.report.find("\"failures\":[]") != std::string::npos, "every check of the page held");
  check(probe.report.find("\"checks\":") != std::string::npos, "the page reported");
  return failures == 0 ? 0 : 1;
}
