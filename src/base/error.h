// Errors are values. An empty Error means "no error". An Error may wrap a
// cause that stays reachable (Unwrap, Is), while its message is the whole
// text as callers print it. Sentinel errors are compared by identity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrovan::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message);

  // An error whose text is `message` and whose cause is `cause`.
  static Error Wrap(std::string message, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  // The full text; empty for no error.
  const std::string& message() const;
  Error Unwrap() const;
  // True when this error or any cause in its chain is `target` (identity).
  bool Is(const Error& target) const;

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error. Holds exactly one of them.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace kestrovan::base
