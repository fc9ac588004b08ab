// The outcome of checking an API key against the service's model list, and what the
// wizard tells the user about it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The outcome of checking an API key against the model list.
struct Access {
  bool OK = false;
  // One of the kinds below.
  std::string Kind;
  // Model ids the key can see, in the service's order without repeats; only when OK.
  std::vector<std::string> Models;
};

namespace kind {
inline constexpr std::string_view kOK = "ok";                    // at least one valid model id
inline constexpr std::string_view kEmpty = "empty";              // 200 without a valid model id
inline constexpr std::string_view kInvalid = "invalid";          // 200 with a body too long or not the list
inline constexpr std::string_view kKey = "key";                  // 401
inline constexpr std::string_view kPermission = "permission";    // 403
inline constexpr std::string_view kUnsupported = "unsupported";  // 404
inline constexpr std::string_view kLimit = "limit";              // 429
inline constexpr std::string_view kRedirect = "redirect";        // 3xx, never followed
inline constexpr std::string_view kGroup = "group";              // no Codex text model among the models
inline constexpr std::string_view kNetwork = "network";          // not sent, or any other status
inline constexpr std::string_view kAddress = "address";          // the URL makes no request
}  // namespace kind

// Shown when a key passes the check.
inline constexpr std::string_view kAccessPassed = "Key 与模型列表检查通过";

// What the user is told for a kind.
std::string_view accessMessage(std::string_view kind);

// Whether a model id is one of the special models (realtime, image, audio, embeddings,
// speech, review) that Codex cannot use for text.
bool specialModel(std::string_view id);

// access unchanged, or, when it is OK but no model id starts with "gpt-" without being
// special, kind "group" without models.
Access validCodexAccess(const Access& access);

}  // namespace setup
