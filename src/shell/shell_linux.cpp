// The window shell on Linux: a GTK window holding a WebKitGTK web view.
//
// The page's documents come from Options::documents through the
// "kestrovan" URI scheme (no files, no local server), bridge.js from
// BridgeScript. The page posts messages to a script message handler; a
// call runs on a thread of its own and its result, like every event,
// goes into one queue that the UI thread drains in order by evaluating
// script in the page.
//
// Diagnostics go to GLib's log under the domain "kestrovan-shell":
// G_MESSAGES_DEBUG=kestrovan-shell shows every call and event as the page
// received it, and the page's console on standard output.
#define G_LOG_DOMAIN "kestrovan-shell"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace kestrovan::shell {

namespace {

// Events the page has not been ready for yet are kept up to this many
// (the oldest dropped), so a page that never loads cannot grow the queue.
constexpr size_t kMaxHeldEvents = 1000;
// Reloads after the web process died, before the shell gives up on it.
constexpr int kMaxReloads = 3;

struct Script {
  std::string code;
  std::string what;  // for the log: "call 7 Version", "event probe-readiness"
};

}  // namespace

struct Shell::State : std::enable_shared_from_this<Shell::State> {
  Options options;
  std::string bridge;

  // Guards everything up to `callsDone`; shared by the UI thread, the
  // calls' threads and whoever emits.
  std::mutex mu;
  std::deque<Script> queue;  // for the page now, in order
  std::deque<Script> held;   // events until the page is ready
  bool pageReady = false;
  bool closed = false;
  bool wakePending = false;  // a drain is scheduled on the UI thread
  int calls = 0;             // calls still running
  std::condition_variable callsDone;

  // UI thread only.
  bool ran = false;
  bool shutDown = false;
  int reloads = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  base::Context ctx = base::Context::Background();
  base::CancelFunc endContext;

  // Queues a script for the page and makes sure a drain is scheduled.
  // Called with `mu` held.
  void push(Script s);
  void emit(const std::string& event, const std::string& payload);
  void openExternal(const std::string& url);
  void drain();
  void onMessage(const std::string& text);
  void startCall(Message m);
  void closing();
};

namespace {

gboolean DrainSource(gpointer data) {
  (*static_cast<std::shared_ptr<Shell::State>*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void DropRef(gpointer data) {
  delete static_cast<std::shared_ptr<Shell::State>*>(data);
}

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* what = static_cast<std::string*>(data);
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (err != nullptr) {
    g_warning("%s: the page did not take it: %s", what->c_str(), err->message);
    g_error_free(err);
  } else {
    char* text = jsc_value_to_string(value);
    g_debug("%s: %s", what->c_str(), text);
    g_free(text);
    g_object_unref(value);
  }
  delete what;
}

}  // namespace

void Shell::State::push(Script s) {
  if (closed) return;
  queue.push_back(std::move(s));
  if (wakePending) return;
  wakePending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, DrainSource,
                  new std::shared_ptr<State>(shared_from_this()), DropRef);
}

void Shell::State::emit(const std::string& event, const std::string& payload) {
  Script s{DeliverScript(event, payload), "event " + event};
  std::lock_guard lock(mu);
  if (closed) return;
  if (pageReady) {
    push(std::move(s));
    return;
  }
  held.push_back(std::move(s));
  if (held.size() > kMaxHeldEvents) held.pop_front();
}

void Shell::State::openExternal(const std::string& url) {
  if (!IsExternalURL(url)) {
    g_warning("refused to open %s outside the window", base::Quote(url).c_str());
    return;
  }
  if (!options.openExternal) {
    g_warning("no browser to open %s", base::Quote(url).c_str());
    return;
  }
  g_debug("open %s", url.c_str());
  options.openExternal(url);
}

void Shell::State::drain() {
  std::deque<Script> scripts;
  {
    std::lock_guard lock(mu);
    scripts.swap(queue);
    wakePending = false;
    if (closed) return;
  }
  if (view == nullptr) return;
  for (Script& s : scripts) {
    webkit_web_view_evaluate_javascript(view, s.code.data(), static_cast<gssize>(s.code.size()),
                                        nullptr, nullptr, nullptr, OnEvaluated,
                                        new std::string(std::move(s.what)));
  }
}

void Shell::State::onMessage(const std::string& text) {
  auto m = ParseMessage(text);
  if (!m.ok()) {
    g_warning("page: %s", m.error().message().c_str());
    return;
  }
  switch (m.value().type) {
    case Message::Type::kReady: {
      g_debug("page ready");
      std::lock_guard lock(mu);
      pageReady = true;
      while (!held.empty()) {
        push(std::move(held.front()));
        held.pop_front();
      }
      break;
    }
    case Message::Type::kOpen:
      openExternal(m.value().url);
      break;
    case Message::Type::kCall:
      startCall(std::move(m).value());
      break;
  }
}

void Shell::State::startCall(Message m) {
  std::string what = base::Format("call %d %s", m.id, m.name);
  g_debug("%s: started", what.c_str());
  auto op = options.operations.find(m.name);
  if (op == options.operations.end()) {
    std::lock_guard lock(mu);
    push({SettleScript(m.id, false, base::Format("unknown operation %q", m.name)), what});
    return;
  }
  {
    std::lock_guard lock(mu);
    ++calls;
  }
  auto self = shared_from_this();
  const Operation* fn = &op->second;  // the table is never changed once running
  auto run = [self, fn, m, what]() {
    base::Result<std::string> r = [&]() -> base::Result<std::string> {
      try {
        return (*fn)(m.args);
      } catch (const std::exception& e) {
        return base::Errorf("%s: %s", m.name, e.what());
      }
    }();
    Script s{r.ok() ? SettleScript(m.id, true, r.value())
                    : SettleScript(m.id, false, r.error().message()),
             what};
    std::lock_guard lock(self->mu);
    self->push(std::move(s));
    if (--self->calls == 0) self->callsDone.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(mu);
    push(
        {SettleScript(m.id, false, base::Format("%s: cannot start the call: %s", m.name, e.what())),
         what});
    if (--calls == 0) callsDone.notify_all();
  }
}

// The window is going: the shutdown hook, then the context ends.
void Shell::State::closing() {
  if (shutDown) return;
  shutDown = true;
  if (options.shutdown) options.shutdown(ctx);
  if (endContext) endContext();
}

namespace {

Shell::State* StateOf(gpointer data) {
  return static_cast<Shell::State*>(data);
}

void Respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view content_type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's fetch sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  Shell::State* st = StateOf(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> name = DocumentName(uri != nullptr ? uri : "");
  if (name && *name == kBridgeDocument) {
    GBytes* body = g_bytes_new(st->bridge.data(), st->bridge.size());
    Respond(request, 200, "OK", "text/javascript; charset=utf-8", body);
    g_bytes_unref(body);
    return;
  }
  const frontend::Asset* doc = name ? st->options.documents(*name) : nullptr;
  if (doc == nullptr) {
    g_debug("no document for %s", uri);
    static constexpr char kNotFound[] = "not found\n";
    GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    Respond(request, 404, "Not Found", "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
    return;
  }
  // The embedded documents live as long as the program.
  GBytes* body = g_bytes_new_static(doc->bytes.data(), doc->bytes.size());
  Respond(request, 200, "OK", doc->mime, body);
  g_bytes_unref(body);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Shell::State* st = StateOf(data);
  // Only the page's own documents may call the application.
  const char* current = st->view != nullptr ? webkit_web_view_get_uri(st->view) : nullptr;
  if (current == nullptr || !IsAppURI(current)) {
    g_warning("ignored a message from %s", current != nullptr ? current : "no page");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    g_warning("page: a message that is not text");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  st->onMessage(message);
}

void Follow(Shell::State* st, const char* uri, bool new_window, WebKitPolicyDecision* decision) {
  switch (DecideNavigation(uri != nullptr ? uri : "")) {
    case Navigation::kLoad:
      // The page stays in its one window.
      if (new_window) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return;
    case Navigation::kOpenExternally:
      webkit_policy_decision_ignore(decision);
      st->openExternal(uri);
      return;
    case Navigation::kRefuse:
      g_warning("refused to load %s", base::Quote(uri != nullptr ? uri : "").c_str());
      webkit_policy_decision_ignore(decision);
      return;
  }
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  Shell::State* st = StateOf(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      Follow(st, uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is downloaded: what the view cannot show is dropped.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// window.open and the like: no second window, an http(s) address goes to
// the browser.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  Shell::State* st = StateOf(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && DecideNavigation(uri) == Navigation::kOpenExternally) {
    st->openExternal(uri);
  } else {
    g_warning("refused a new window for %s", base::Quote(uri != nullptr ? uri : "").c_str());
  }
  return nullptr;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) g_debug("page loaded");  // after its load event
  if (event != WEBKIT_LOAD_STARTED) return;
  // A new document: events wait until its handlers are registered.
  Shell::State* st = StateOf(data);
  std::lock_guard lock(st->mu);
  st->pageReady = false;
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
  g_warning("could not load %s: %s", uri, err->message);
  return FALSE;
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  Shell::State* st = StateOf(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  g_warning("the page's process ended (%s)",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  if (st->reloads++ < kMaxReloads) webkit_web_view_load_uri(view, std::string(kStartURL).c_str());
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  StateOf(data)->closing();
  return FALSE;  // let it close
}

void OnDestroy(GtkWidget*, gpointer data) {
  Shell::State* st = StateOf(data);
  st->closing();
  st->view = nullptr;
  st->window = nullptr;
  gtk_main_quit();
}

GdkRGBA Rgba(const Colour& c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha};
}

std::string NoDisplayReason() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  if (display != nullptr && *display != '\0') {
    return base::Format("cannot connect to the display %q", display);
  }
  return base::Format("cannot connect to the display %q", wayland);
}

}  // namespace

Shell::Shell(Options options) : state_(std::make_shared<State>()) {
  state_->bridge = BridgeScript(PageConfig{options.releaseManifestURL, options.releaseHomeURL});
  state_->options = std::move(options);
}

Shell::~Shell() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->queue.clear();
  state_->held.clear();
}

void Shell::emit(const std::string& event, const std::string& payload) const {
  state_->emit(event, payload);
}

Emitter Shell::emitter() const {
  std::shared_ptr<State> st = state_;
  return [st](const std::string& event, const std::string& payload) { st->emit(event, payload); };
}

void Shell::openExternal(const std::string& url) const {
  state_->openExternal(url);
}

void Shell::close() const {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State* st = static_cast<std::shared_ptr<State>*>(data)->get();
        if (st->window != nullptr) gtk_window_close(GTK_WINDOW(st->window));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(state_), DropRef);
}

int Shell::Run() {
  State* st = state_.get();
  if (st->ran) {
    std::fprintf(stderr, "%s: the window has already been shown once\n",
                 program_invocation_short_name);
    return 1;
  }
  st->ran = true;
  // The program chose its locale at start-up (base::AdoptUserLocale);
  // left alone, the toolkit would set every category from the environment
  // again, message texts included.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the window: %s\n", program_invocation_short_name,
                 NoDisplayReason().c_str());
    return 1;
  }
  auto [ctx, end] = base::WithCancel(base::Context::Background());
  st->ctx = ctx;
  st->endContext = end;

  // The page's storage in folders of its own, not shared with other
  // programs that use the same web view.
  const Options& o = st->options;
  char* data_dir = g_build_filename(g_get_user_data_dir(), o.storageName.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), o.storageName.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), OnSchemeRequest, st,
                                         nullptr);
  // Secure like https, so the page may fetch https addresses and keep
  // local storage.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), std::string(kScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler(kMessageHandler);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(OnScriptMessage), st);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  st->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // New windows never open here (they go to the browser or nowhere), so
  // window.open and target=_blank behave like openURL.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN)) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  GdkRGBA background = Rgba(o.background);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), st);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), st);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), st);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), st);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), st);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  st->window = window;
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  if (o.minWidth > 0 || o.minHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = o.minWidth;
    hints.min_height = o.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = WindowStyleSheet(o.background);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), st);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), st);
  gtk_widget_show_all(window);

  if (o.startup) o.startup(st->ctx);
  webkit_web_view_load_uri(view, std::string(kStartURL).c_str());
  gtk_main();

  // The window is gone. Results and events from now on are dropped; the
  // calls still running (told to stop by the shutdown hook) are waited for,
  // since they use what their owner is about to destroy.
  {
    std::unique_lock lock(st->mu);
    st->closed = true;
    st->queue.clear();
    st->held.clear();
    if (st->calls > 0) g_debug("waiting for %d calls to finish", st->calls);
    st->callsDone.wait(lock, [st] { return st->calls == 0; });
  }
  g_object_unref(web);
  // Lets sources still scheduled run (they find the shell closed) so they
  // release the state they hold.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return 0;
}

}  // namespace kestrovan::shell
