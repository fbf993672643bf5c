// The window shell: a native window hosting the page in a web view. This
// is all the rest of the program knows about windows; the platform halves
// (shell_linux.cpp; the Windows half is not written yet) keep their
// toolkit's types to themselves.
//
// The page calls operations by name through window.kestrovan.call (the
// script "bridge.js", served by the shell beside the embedded documents)
// and listens to named events through window.kestrovan.on.
//
// Threads: Run, the start-up and shutdown hooks and the page's documents
// live on the thread that calls Run (the UI thread). Every call from the
// page runs on a thread of its own, so one operation that blocks (a
// diagnostic) never holds up another. emit and the emitter are safe from
// any thread, before, during and after Run: events go to the page in the
// order each thread emitted them, are held while the page is loading, and
// are dropped once the window has closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "frontend/assets.h"
#include "shell/bridge.h"

namespace kestrovan::shell {

// A bound operation: the page's JSON argument array in, the JSON result
// out ("null" or nothing for none). An error is a malformed call; the
// page's promise is rejected with its text.
using Operation = std::function<base::Result<std::string>(std::string_view args)>;
using Operations = std::map<std::string, Operation, std::less<>>;

// Hands an event (name, JSON payload text) to the page.
using Emitter = std::function<void(const std::string& event, const std::string& payload)>;

struct Options {
  std::string title;
  int width = 800, height = 600;    // initial size
  int minWidth = 0, minHeight = 0;  // the user cannot shrink it further
  Colour background;                // window and web view, so no white flash
  Operations operations;
  // Run on the UI thread with a context that ends once the window has
  // closed: startup before the page loads, shutdown when the window closes.
  std::function<void(const base::Context&)> startup;
  std::function<void(const base::Context&)> shutdown;
  // Opens an http(s) address in the system's browser: the page's openURL,
  // and links or new windows that lead away from the page. Nothing else
  // reaches it. None: such requests are refused.
  std::function<void(const std::string& url)> openExternal;
  // Put into window.kestrovanConfig; empty when the build has none.
  std::string releaseManifestURL;
  std::string releaseHomeURL;
  // The web view's own storage (the page's local storage, its cache): this
  // folder name inside the user's data and cache directories.
  std::string storageName = "kestrovan";
  // The page's documents by name; the embedded ones unless a test serves
  // its own.
  std::function<const frontend::Asset*(std::string_view name)> documents = frontend::Find;
};

class Shell {
 public:
  explicit Shell(Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Shows the window and runs until it is closed; returns the process's
  // exit status: 0 after the window closed, 1 (the reason written to
  // standard error) when there is no window to be had, e.g. no display.
  // Returns only after every call from the page has finished, so the
  // operations' owner may be destroyed afterwards. Call once.
  int Run();

  // Sends an event to the page. Any thread.
  void emit(const std::string& event, const std::string& payload) const;
  // The same as a function that keeps the shell's event queue alive on its
  // own, so it may outlive the Shell (background tasks of the operations'
  // owner that end after it).
  Emitter emitter() const;
  // Hands an http(s) address to Options::openExternal; anything else is
  // refused. Any thread.
  void openExternal(const std::string& url) const;
  // Closes the window as the user would (the shutdown hook runs, then Run
  // returns). Any thread; asked before Run, the window closes as soon as
  // it has opened.
  void close() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrovan::shell
