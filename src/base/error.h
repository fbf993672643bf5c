// Errors are values. An empty Error means "no error". An Error may wrap a
// cause that stays reachable (Unwrap, Is), while its message is the whole
// text as callers print it. Sentinel errors are compared by identity.
//
// An error also carries a kind, set where the failure is known (a refused
// connect, a name that does not exist). Code that decides what a failure
// means switches on the kind, never on the words of the message: a path or
// an address inside the text must not change the outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrovan::base {

enum class ErrorKind {
  kNone,          // not classified (an error made without a kind)
  kCancelled,     // the work was cancelled
  kDeadline,      // a context's deadline passed
  kNameNotFound,  // a host name has no address (NXDOMAIN, "no such host")
  kRefused,       // the peer refused the connection
  kTimedOut,      // the peer did not answer in time
  kTLS,           // the secure connection failed (handshake, certificate)
  kNotFound,      // a file or item does not exist
  kInvalidInput,  // input that cannot be used: malformed address, undecodable file
  kIO,            // reading, writing or sending failed otherwise
  kNotPermitted,  // this process may not do it at all (a missing privilege)
};

// The stable code of a kind as reports store it ("TIMED_OUT"); empty for
// kNone.
constexpr const char* ErrorKindCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone:
      return "";
    case ErrorKind::kCancelled:
      return "CANCELLED";
    case ErrorKind::kDeadline:
      return "DEADLINE";
    case ErrorKind::kNameNotFound:
      return "NAME_NOT_FOUND";
    case ErrorKind::kRefused:
      return "REFUSED";
    case ErrorKind::kTimedOut:
      return "TIMED_OUT";
    case ErrorKind::kTLS:
      return "TLS";
    case ErrorKind::kNotFound:
      return "NOT_FOUND";
    case ErrorKind::kInvalidInput:
      return "INVALID_INPUT";
    case ErrorKind::kIO:
      return "IO";
    case ErrorKind::kNotPermitted:
      return "NOT_PERMITTED";
  }
  return "";
}

class Error {
 public:
  Error() = default;
  // An error without a kind of its own.
  explicit Error(std::string message);
  Error(ErrorKind kind, std::string message);

  // An error whose text is `message` and whose cause is `cause`; it has
  // the cause's kind.
  static Error Wrap(std::string message, Error cause);
  // The same with a kind of its own.
  static Error Wrap(ErrorKind kind, std::string message, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  // The full text; empty for no error.
  const std::string& message() const;
  // The kind of the first error in the chain that has one; kNone when none
  // has (and for no error).
  ErrorKind kind() const;
  Error Unwrap() const;
  // True when this error or any cause in its chain is `target` (identity).
  bool Is(const Error& target) const;

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    ErrorKind kind = ErrorKind::kNone;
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
