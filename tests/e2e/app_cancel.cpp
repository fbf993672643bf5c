// Starts a diagnostic through the application object as the page does and
// cancels it from another thread once the run reaches the GATEWAY stage;
// prints the response as one JSON line: {"path", "status", "error"}.
// A lab tool: the configuration folder and the targets file are the
// application's own (XDG_CONFIG_HOME, the working directory).
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "base/json.h"

namespace {

struct Outcome {
  std::string Path;
  std::string Status;
  std::optional<kestrovan::service::UserError> Error;

  static constexpr auto Fields() {
    using namespace kestrovan::base::json;
    return std::make_tuple(F("path", &Outcome::Path), F("status", &Outcome::Status),
                           F("error", &Outcome::Error));
  }
};

}  // namespace

int main() {
  using namespace kestrovan;
  app::App application;
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, done = false;
  application.emitter = [&](const std::string& event, const std::string& payload) {
    if (event != app::kEventProgress) return;
    service::ProgressEvent e;
    if (base::json::Unmarshal(payload, &e)) return;
    if (e.Type == service::kStageStarted && e.Stage == service::kStageGateway) {
      std::lock_guard lock(mu);
      reached = true;
      cv.notify_all();
    }
  };
  application.initialize(base::Context::Background());
  std::thread canceller([&] {
    std::unique_lock lock(mu);
    // Bounded: a run that never reaches the stage ends the wait too.
    cv.wait_for(lock, std::chrono::seconds(300), [&] { return reached || done; });
    lock.unlock();
    application.CancelTest();
  });
  app::RunResponse r = application.StartTest({"quick", ""});
  {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  canceller.join();
  application.shutdown(base::Context::Background());
  Outcome out{r.Path, r.Report.CompletionStatus, r.Error};
  std::printf("%s\n", base::json::Marshal(out, 0).c_str());
  return reached ? 0 : 1;
}
