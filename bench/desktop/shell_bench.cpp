// The window shell's cost, beside the web engine's own floor, on a
// virtual display:
//
//   kv_bench_shell roundtrip N    a page of this program's own calls an
//       operation through the real shell N times in a row (as the page
//       calls the application), once with a small result and once with a
//       64 KB one (a report's size); then the same loop over the engine's
//       bare message channel: a script message answered at once from the
//       UI thread by evaluating script, without the shell's threads, queue
//       or JSON. Prints the median, 90th and 99th percentile per row.
//   kv_bench_shell floor-window   a window of the desktop's size and
//       colour showing a blank page: prints "page loaded" when its load
//       event has passed and stays open until it is killed. The start-up
//       and memory floor the desktop is compared with.
//
// A round trip is the time between two consecutive calls reaching the
// program: the result travels to the page, the page's promise settles and
// the page sends the next call. Measured on the program's steady clock, so
// the page's coarse timers play no part.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "shell/shell.h"

namespace {

using namespace kestrovan;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 50;
constexpr size_t kBlobSize = 64 * 1024;

// Calls name(arg) n times in a row, each after the last has settled.
constexpr std::string_view kLoop = R"JS(
async function loop(call, name, arg, n) {
  for (let i = 0; i < n; i++) await call(name, arg);
}
)JS";

constexpr std::string_view kShellPage = R"JS(
(async () => {
  const call = (name, arg) => kestrovan.call(name, arg);
  await loop(call, "Echo", 1, WARM);
  await call("Start", "small");
  await loop(call, "Echo", 1, N);
  await call("Start", "64 KB");
  await loop(call, "Blob", null, N);
  await call("Done");
})();
)JS";

struct Rows {
  std::mutex mu;
  bool measuring = false;  // false while warming up
  std::vector<std::pair<std::string, std::vector<double>>> done;
  Clock::time_point last{};
  bool first = true;

  void start(const std::string& name) {
    std::lock_guard lock(mu);
    measuring = true;
    done.push_back({name, {}});
    first = true;
  }
  void tick() {
    Clock::time_point now = Clock::now();
    std::lock_guard lock(mu);
    if (!measuring) return;
    if (!first)
      done.back().second.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    first = false;
    last = now;
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void Print(const std::string& name, const std::vector<double>& v) {
  std::printf("%-34s %6zu %9.3f %9.3f %9.3f\n", name.c_str(), v.size(), Percentile(v, 0.5),
              Percentile(v, 0.9), Percentile(v, 0.99));
}

std::string Html(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body>"
         "<script src=\"bridge.js\"></script><script>" +
         std::string(kLoop) + script + "</script></body></html>";
}

int ShellRows(int n, Rows& rows) {
  static std::string index;
  index = Html(base::Format("const N = %d, WARM = %d;\n", n, kWarmUp) + std::string(kShellPage));
  static std::string blob;
  blob = "\"" + std::string(kBlobSize - 2, 'x') + "\"";
  shell::Options o;
  o.title = "Shell bench";
  o.width = 1240;
  o.height = 820;
  o.storageName = "kestrovan-shell-bench";
  o.documents = [](std::string_view name) -> const frontend::Asset* {
    static const frontend::Asset page{"index.html", "text/html; charset=utf-8", index};
    return name == "index.html" ? &page : nullptr;
  };
  shell::Shell* window = nullptr;
  auto& ops = o.operations;
  ops["Echo"] = [&rows](std::string_view args) -> base::Result<std::string> {
    rows.tick();
    return std::string(args);
  };
  ops["Blob"] = [&rows](std::string_view) -> base::Result<std::string> {
    rows.tick();
    return blob;
  };
  ops["Start"] = [&rows](std::string_view args) -> base::Result<std::string> {
    std::string name(args.substr(2, args.size() - 4));  // ["name"]
    rows.start("shell, " + name + " result");
    return std::string("null");
  };
  ops["Done"] = [&window](std::string_view) -> base::Result<std::string> {
    window->close();
    return std::string("null");
  };
  shell::Shell s(std::move(o));
  window = &s;
  return s.Run();
}

// ---- the engine's bare channel ----

struct Floor {
  Rows* rows;
  WebKitWebView* view = nullptr;
  int remaining;
  int warm = kWarmUp;
};

constexpr std::string_view kFloorPage = R"JS(
"use strict";
let pending = null;
window.__reply = () => { const r = pending; pending = null; r(); return true; };
const call = () => new Promise((resolve) => {
  pending = resolve;
  window.webkit.messageHandlers.floor.postMessage("call");
});
(async () => { for (;;) await call(); })();
)JS";

void OnFloorMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* f = static_cast<Floor*>(data);
  if (f->warm > 0) {
    if (--f->warm == 0) f->rows->start("bare engine channel");
  }
  if (f->warm == 0) f->rows->tick();
  if (f->warm == 0 && --f->remaining <= 0) {
    gtk_main_quit();
    return;
  }
  static constexpr char kReply[] = "window.__reply()";
  webkit_web_view_evaluate_javascript(f->view, kReply, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

GtkWidget* NewWindow(WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  GdkRGBA background{8 / 255.0, 18 / 255.0, 32 / 255.0, 1};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  return window;
}

int FloorRows(int n, Rows& rows) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kv_bench_shell: no display\n");
    return 1;
  }
  Floor f{&rows, nullptr, n};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(OnFloorMessage), &f);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  f.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  NewWindow(f.view);
  std::string page =
      "<!doctype html><html><body><script>" + std::string(kFloorPage) + "</script></body></html>";
  webkit_web_view_load_html(f.view, page.c_str(), "about:blank");
  gtk_main();
  return 0;
}

void OnFloorLoaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("page loaded\n");
  std::fflush(stdout);
}

int FloorWindow() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kv_bench_shell: no display\n");
    return 1;
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(view, "load-changed", G_CALLBACK(OnFloorLoaded), nullptr);
  NewWindow(view);
  webkit_web_view_load_html(view, "<!doctype html><html><title>floor</title><body></body></html>",
                            "about:blank");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "floor-window") return FloorWindow();
  int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode != "roundtrip" || n < 10 || n > 100000) {
    std::fprintf(stderr, "usage: kv_bench_shell roundtrip N (10 to 100000) | floor-window\n");
    return 2;
  }
  Rows rows;
  if (int status = ShellRows(n, rows); status != 0) return status;
  if (int status = FloorRows(n, rows); status != 0) return status;
  std::printf("%-34s %6s %9s %9s %9s\n", "round trip, ms", "calls", "median", "p90", "p99");
  for (const auto& [name, v] : rows.done) Print(name, v);
  return 0;
}
