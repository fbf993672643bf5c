// Cancellation and deadlines, shared by every measurement.
//
// Contexts form a tree: ending a parent ends every child. A context ends
// when its cancel function is called ("context canceled") or its deadline
// passes ("context deadline exceeded"); Err() then returns that error for
// good. OnDone registers a hook that runs the moment the context ends (on
// the thread that ended it, or at once when it has already ended), so a
// socket, a transfer or a child process can be aborted promptly.
//
// Contexts are cheap handles to shared state and are safe to use from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/time.h"

namespace kestrovan::base {

// The errors a context ends with; compare with Error::Is.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

class Context;
using CancelFunc = std::function<void()>;

// Unregisters its hook when destroyed (unless it has already run).
class DoneHook {
 public:
  DoneHook() = default;
  DoneHook(DoneHook&&) noexcept = default;
  DoneHook& operator=(DoneHook&&) noexcept;
  DoneHook(const DoneHook&) = delete;
  DoneHook& operator=(const DoneHook&) = delete;
  ~DoneHook();
  void Release();

 private:
  friend class Context;
  DoneHook(std::weak_ptr<void> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  std::weak_ptr<void> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The root: never ends.
  static Context Background();

  // The error the context ended with; empty while it runs.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors.
  std::optional<MonoTime> Deadline() const;
  // Time left before the deadline (nullopt when there is none; may be <= 0).
  std::optional<Duration> Remaining() const;

  // Blocks until the context ends or `d` passes; returns true when it ended.
  bool Wait(Duration d) const;
  void WaitDone() const;

  // Runs `fn` when the context ends; at once (on this thread) if it has.
  [[nodiscard]] DoneHook OnDone(std::function<void()> fn) const;

  struct State;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, MonoTime deadline);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, MonoTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

}  // namespace kestrovan::base
