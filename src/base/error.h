// Errors are values. An Error carries its own text, an optional wrapped cause and,
// for the few errors callers test for, an identity that survives wrapping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  // A plain error with a fixed text.
  static Error make(std::string text);

  // Wraps cause: every "%w" in format is replaced by the cause's text; the cause stays
  // reachable through cause() and is(). A format without "%w" keeps the cause hidden
  // from the text but still inspectable.
  static Error wrap(std::string_view format, const Error& cause);
  // Wraps cause under a text the caller has already composed (use this when the text
  // holds outside values such as paths, which may themselves contain "%w").
  static Error withCause(std::string text, const Error& cause);

  // An error that carries an integer code (the exit status of a child program).
  static Error withCode(std::string text, int code, const void* kind);

  const std::string& text() const noexcept { return node_->text; }
  // The directly wrapped error, if any.
  std::optional<Error> cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // True when this error, or any error it wraps, is the very same value as target
  // (identity, not equal text).
  bool is(const Error& target) const noexcept;

  // Finds, through any chain of wraps, an error made by withCode with the given kind.
  std::optional<int> codeOf(const void* kind) const noexcept;
  // The error itself of that kind, for its own text.
  std::optional<Error> findKind(const void* kind) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    const void* kind = nullptr;
    int code = 0;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace base
