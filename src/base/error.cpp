/*
 * Builds errors as chains of immutable, shared nodes, each holding a text, an optional kind with
 * its code, and a link to its cause. Copying an Error shares its node, so the node's address
 * serves as its identity. Wrapping puts a new node in front and leaves the old chain untouched,
 * which lets is(), codeOf() and findKind() walk from the outermost node inwards and still find
 * what was wrapped.
 */
#include "base/error.h"

#include <cerrno>

namespace base {

Error Error::make(std::string_view text) {
  return Error(std::make_shared<const Node>(Node{std::string(text), nullptr, nullptr, 0}));
}

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  text.reserve(format.size() + cause.text().size());
  // One pass over format only, so a "%w" inside the cause's text is copied as it stands and not
  // expanded again.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      text += cause.text();
      ++i;
    } else {
      text += format[i];
    }
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, nullptr, 0}));
}

Error Error::wrapCode(std::string_view format, const Error& cause, int code, const ErrorKind& kind) {
  Error e = wrap(format, cause);
  // Links to the original cause, not to e, which served only to compose the text; the chain grows
  // by one node.
  return Error(std::make_shared<const Node>(Node{e.text(), cause.node_, &kind, code}));
}

Error Error::withCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, nullptr, 0}));
}

Error Error::withCode(std::string text, int code, const ErrorKind& kind) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, &kind, code}));
}

Error Error::fromSystem(std::string text, int code, const ErrorKind& system) {
  // The Windows codes are spelled out so that the meaning is the same on every build:
  // tests of the portable core hand Windows errors to stand-in file services.
  const ErrorKind* meaning = nullptr;
  if (&system == &kWin32Error) {
    switch (code) {
      case 2:    // ERROR_FILE_NOT_FOUND
      case 3:    // ERROR_PATH_NOT_FOUND
      case 53:   // ERROR_BAD_NETPATH
        meaning = &kNotFound;
        break;
      case 80:   // ERROR_FILE_EXISTS
      case 145:  // ERROR_DIR_NOT_EMPTY (a rename onto a directory that holds files)
      case 183:  // ERROR_ALREADY_EXISTS
        meaning = &kNameTaken;
        break;
      case 32:  // ERROR_SHARING_VIOLATION
      case 33:  // ERROR_LOCK_VIOLATION
        meaning = &kBusy;
        break;
      case 39:    // ERROR_HANDLE_DISK_FULL
      case 112:   // ERROR_DISK_FULL
      case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
        meaning = &kDiskFull;
        break;
    }
  } else if (&system == &kErrno) {
    if (code == ENOENT || code == ENOTDIR) meaning = &kNotFound;
    if (code == EEXIST || code == ENOTEMPTY) meaning = &kNameTaken;
    if (code == EBUSY || code == ETXTBSY) meaning = &kBusy;
    if (code == ENOSPC) meaning = &kDiskFull;
  }
  Error e = withCode(std::move(text), code, system);
  if (meaning == nullptr) return e;
  // Two nodes with the same text: Windows code 2 gives an outer kNotFound with code 0 over an
  // inner kWin32Error with code 2, so callers can test the meaning and still read the system's
  // code.
  return Error(std::make_shared<const Node>(Node{e.text(), e.node_, meaning, 0}));
}

bool Error::is(const Error& target) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::optional<int> Error::codeOf(const ErrorKind& kind) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // The outermost match wins when several nodes in the chain share a kind.
    if (n->kind == &kind) return n->code;
  }
  return std::nullopt;
}

std::optional<Error> Error::findKind(const ErrorKind& kind) const {
  for (auto n = node_; n != nullptr; n = n->cause) {
    // Shares the existing node, so the result keeps its identity for is() and its own causes.
    if (n->kind == &kind) return Error(n);
  }
  return std::nullopt;
}

}  // namespace base
