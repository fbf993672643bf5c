/*
 * Ends contexts and tells whoever waits on them. Each handle points at one shared State; a null
 * one stands for the background context. Cancel functions, a parent's hook and the single timer
 * thread all go through State::Cancel, which records the first error, wakes waiters and runs the
 * hooks. A child hooks onto its parent, so an ending travels down the tree. A State's mutex may be
 * held while taking the timer's, so the timer must not hold its own while taking a State's.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan::base {

const Error& Canceled() {
  static const Error e(ErrorKind::kCancelled, "context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e(ErrorKind::kDeadline, "context deadline exceeded");
  return e;
}

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<MonoTime> deadline;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> hooks;
  DoneHook parent_hook;  // unregisters from the parent once this ends
  uint64_t timer_id = 0;

  void Cancel(const Error& e);
};

namespace {

// One thread ends contexts whose deadline passes. Entries are removed when
// a context ends early, so the queue holds only live deadlines.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();  // lives for the process
    return *t;
  }

  // The key pairs the time with an id, so contexts with equal deadlines keep separate entries. Ids
  // start at 1, leaving 0 to mean no entry.
  uint64_t Add(MonoTime at, std::weak_ptr<Context::State> s) {
    std::lock_guard lock(mu_);
    uint64_t id = ++next_;
    queue_.emplace(std::make_pair(at, id), std::move(s));
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    // The new entry may be due before the one Loop sleeps on, so wake it to look at the front
    // again.
    cv_.notify_one();
    return id;
  }

  void Remove(MonoTime at, uint64_t id) {
    std::lock_guard lock(mu_);
    queue_.erase(std::make_pair(at, id));
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      MonoTime due = it->first.first;  // copied: the entry may go while we wait
      if (MonoNow() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      // Cancel may call Remove, which locks mu_, and it runs hooks, so mu_ must be free here.
      lock.unlock();
      if (s) s->Cancel(DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<MonoTime, uint64_t>, std::weak_ptr<Context::State>> queue_;
  uint64_t next_ = 0;
  bool started_ = false;
};

void RemoveHook(const std::shared_ptr<Context::State>& s, uint64_t id) {
  std::lock_guard lock(s->mu);
  s->hooks.erase(id);
}

}  // namespace

void Context::State::Cancel(const Error& e) {
  std::map<uint64_t, std::function<void()>> run;
  DoneHook from_parent;
  {
    std::lock_guard lock(mu);
    if (err) return;
    err = e;
    run.swap(hooks);
    // A nonzero timer_id is stored only after deadline is set. When the timer thread itself got
    // here, its entry is already gone and Remove erases nothing.
    if (timer_id) DeadlineTimer::Get().Remove(*deadline, timer_id);
    timer_id = 0;
    from_parent = std::move(parent_hook);
  }
  cv.notify_all();
  // Locks the parent's mutex, so mu must be free. A parent that is ending has already swapped its
  // hooks out, and nothing is erased.
  from_parent.Release();
  for (auto& [id, fn] : run) fn();
}

DoneHook& DoneHook::operator=(DoneHook&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

DoneHook::~DoneHook() {
  Release();
}

void DoneHook::Release() {
  if (id_ == 0) return;
  // A hook emptied by the defaulted move constructor keeps its id but has no state, so nothing is
  // removed for it.
  if (auto s = std::static_pointer_cast<Context::State>(state_.lock())) RemoveHook(s, id_);
  id_ = 0;
  state_.reset();
}

Context Context::Background() {
  return Context(nullptr);
}

Error Context::Err() const {
  if (!s_) return Error();
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<MonoTime> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

std::optional<Duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return std::chrono::duration_cast<Duration>(*d - MonoNow());
}

bool Context::Wait(Duration d) const {
  if (!s_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, d, [&] { return static_cast<bool>(s_->err); });
}

void Context::WaitDone() const {
  if (!s_) {
    // The background context never ends.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  }
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return static_cast<bool>(s_->err); });
}

DoneHook Context::OnDone(std::function<void()> fn) const {
  if (!s_) return DoneHook();
  {
    std::lock_guard lock(s_->mu);
    // Checked under the mutex Cancel holds while it swaps the hooks out, so fn is either
    // registered in time or run below, with the mutex free.
    if (!s_->err) {
      uint64_t id = s_->next_id++;
      s_->hooks.emplace(id, std::move(fn));
      return DoneHook(s_, id);
    }
  }
  fn();
  return DoneHook();
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  if (parent.s_) {
    std::lock_guard lock(parent.s_->mu);
    s->deadline = parent.s_->deadline;
  }
  std::weak_ptr<Context::State> weak = s;
  DoneHook hook = parent.OnDone([weak, parent_state = std::weak_ptr<Context::State>(parent.s_)] {
    auto child = weak.lock();
    auto p = parent_state.lock();
    if (child && p) {
      Error e;
      {
        std::lock_guard lock(p->mu);
        e = p->err;
      }
      child->Cancel(e);
    }
  });
  {
    std::lock_guard lock(s->mu);
    // If the child has ended meanwhile, its Cancel is past releasing parent_hook, so the hook
    // stays local and unregisters on return.
    if (!s->err) s->parent_hook = std::move(hook);
  }
  CancelFunc cancel = [weak] {
    if (auto child = weak.lock()) child->Cancel(Canceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, MonoTime deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.s_;
  {
    std::lock_guard lock(s->mu);
    // With a parent due in 20 ms and a deadline 100 s away, the child keeps the parent's time and
    // needs no timer entry of its own.
    if (s->err || (s->deadline && *s->deadline <= deadline)) return {ctx, cancel};
    s->deadline = deadline;
  }
  if (deadline <= MonoNow()) {
    s->Cancel(DeadlineExceeded());
    return {ctx, cancel};
  }
  uint64_t id = DeadlineTimer::Get().Add(deadline, s);
  bool ended;
  {
    std::lock_guard lock(s->mu);
    ended = static_cast<bool>(s->err);
    if (!ended) s->timer_id = id;
  }
  // A Cancel that ran between Add and the store saw timer_id 0 and left the entry, so it is
  // removed here.
  if (ended) DeadlineTimer::Get().Remove(deadline, id);
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, MonoNow() + std::chrono::duration_cast<MonoTime::duration>(timeout));
}

}  // namespace kestrovan::base
