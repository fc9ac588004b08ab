// Errors are values. An Error carries its own text, an optional wrapped cause and,
// for the few errors callers test for, an identity that survives wrapping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// What a numeric code in an error means. Each kind is one object; errors compare kinds by
// address, so a code is never mistaken for a code of another kind.
struct ErrorKind {
  const char* name;
};
inline constexpr ErrorKind kWin32Error{"win32"};        // GetLastError() and friends
inline constexpr ErrorKind kCurlError{"curl"};          // CURLcode of a failed transfer
inline constexpr ErrorKind kHttpStatus{"http-status"};  // status of an HTTP answer
inline constexpr ErrorKind kExitStatus{"exit-status"};  // exit status of a child program
inline constexpr ErrorKind kErrno{"errno"};             // errno of a POSIX call

// What a failed file call means, whichever system reported it. Callers test these with
// is(kind); the system's own code stays beside them.
inline constexpr ErrorKind kNotFound{"not-found"};    // no such file, or a directory on the way missing
inline constexpr ErrorKind kNameTaken{"name-taken"};  // something already has that name
inline constexpr ErrorKind kBusy{"busy"};             // another process holds the file open
inline constexpr ErrorKind kDiskFull{"disk-full"};    // the disk (or the user's quota on it) has no room left

class Error {
 public:
  // A plain error with a fixed text.
  static Error make(std::string_view text);

  // Wraps cause: every "%w" in format is replaced by the cause's text; the cause stays
  // reachable through cause() and is(). A format without "%w" keeps the cause hidden
  // from the text but still inspectable.
  static Error wrap(std::string_view format, const Error& cause);
  // Wraps cause under a text the caller has already composed (use this when the text
  // holds outside values such as paths, which may themselves contain "%w").
  static Error withCause(std::string text, const Error& cause);

  // An error of a kind, with an integer code (the exit status of a child program).
  static Error withCode(std::string text, int code, const ErrorKind& kind);
  // The system's error with its code (kind: kWin32Error or kErrno), marked with
  // kNotFound, kNameTaken, kBusy or kDiskFull when the code means one of them.
  static Error fromSystem(std::string text, int code, const ErrorKind& system);
  // The same, wrapping cause: its text is printed where format has "%w".
  static Error wrapCode(std::string_view format, const Error& cause, int code, const ErrorKind& kind);

  const std::string& text() const noexcept { return node_->text; }
  // The directly wrapped error, if any.
  std::optional<Error> cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // True when this error, or any error it wraps, is the very same value as target
  // (identity, not equal text).
  bool is(const Error& target) const noexcept;

  // True when this error, or any error it wraps, is of that kind.
  bool is(const ErrorKind& kind) const noexcept { return codeOf(kind).has_value(); }

  // Finds, through any chain of wraps, an error made by withCode with the given kind.
  std::optional<int> codeOf(const ErrorKind& kind) const noexcept;
  // The error itself of that kind, for its own text.
  std::optional<Error> findKind(const ErrorKind& kind) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    const ErrorKind* kind = nullptr;
    int code = 0;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace base
