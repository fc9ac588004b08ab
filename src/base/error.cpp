#include "base/error.h"

namespace base {

Error Error::make(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, 0}));
}

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  text.reserve(format.size() + cause.text().size());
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
  return Error(std::make_shared<const Node>(Node{e.text(), cause.node_, &kind, code}));
}

Error Error::withCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, nullptr, 0}));
}

Error Error::withCode(std::string text, int code, const void* kind) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, kind, code}));
}

bool Error::is(const Error& target) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::optional<int> Error::codeOf(const void* kind) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (kind != nullptr && n->kind == kind) return n->code;
  }
  return std::nullopt;
}

std::optional<Error> Error::findKind(const void* kind) const {
  for (auto n = node_; n != nullptr; n = n->cause) {
    if (kind != nullptr && n->kind == kind) return Error(n);
  }
  return std::nullopt;
}

}  // namespace base
