/*
 * Builds errors as chains of immutable nodes held by shared pointers, so copies of an Error share
 * a node and identity is a pointer comparison.
 */
#include "base/error.h"

namespace kestrovan::base {

namespace {
const std::string kEmpty;
}

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), ErrorKind::kNone, nullptr})) {}

Error::Error(ErrorKind kind, std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), kind, nullptr})) {}

Error Error::Wrap(std::string message, Error cause) {
  return Wrap(ErrorKind::kNone, std::move(message), std::move(cause));
}

Error Error::Wrap(ErrorKind kind, std::string message, Error cause) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), kind, std::move(cause.node_)}));
}

const std::string& Error::message() const {
  return node_ ? node_->message : kEmpty;
}

// The outermost kind wins: kNone wrapped around kNotFound gives kNotFound, while kIO around
// kNotFound gives kIO.
ErrorKind Error::kind() const {
  for (auto n = node_; n; n = n->cause) {
    if (n->kind != ErrorKind::kNone) return n->kind;
  }
  return ErrorKind::kNone;
}

Error Error::Unwrap() const {
  return node_ ? Error(node_->cause) : Error();
}

bool Error::Is(const Error& target) const {
  // An empty target has no node for the walk to meet, so it matches only an empty error.
  if (!target) return !node_;
  for (auto n = node_; n; n = n->cause) {
    if (n == target.node_) return true;
  }
  return false;
}

}  // namespace kestrovan::base
