/*
 * Turns the outcome of a key check into the text a user sees, and narrows a passing outcome to
 * keys that can serve Codex. validCodexAccess hands a failed outcome through and changes a passing
 * one to kind "group" when its list holds no usable model, so it has to run before accessMessage
 * looks the kind up. The functions keep no state.
 */
#include "setup/access.h"

#include <algorithm>
#include <array>

namespace setup {

std::string_view accessMessage(std::string_view k) {
  struct Row {
    std::string_view kind, message;
  };
  static constexpr std::array<Row, 10> rows{{
      {kind::kOK, kAccessPassed},
      {kind::kEmpty, "模型列表为空，请检查分组"},
      {kind::kInvalid, "模型列表格式无效"},
      {kind::kKey, "Key 未通过验证"},
      {kind::kPermission, "访问被拒绝，请检查分组或访问限制"},
      {kind::kUnsupported, "没有模型列表接口"},
      {kind::kLimit, "请求受限，请稍后重试"},
      {kind::kRedirect, "API 地址发生跳转，Key 未发送到跳转地址"},
      {kind::kGroup, "当前 Key 没有 Codex 文本模型，请检查 Codex / OpenAI 分组"},
      {kind::kNetwork, "网络连接未完成"},
  }};
  for (const Row& r : rows)
    if (r.kind == k) return r.message;
  // "address", and anything else: the request did not complete.
  return "网络连接未完成";
}

bool specialModel(std::string_view id) {
  static constexpr std::array<std::string_view, 7> marks{"auto-review", "realtime", "image", "audio",
                                                         "embedding",   "tts",      "whisper"};
  // A mark counts anywhere in the id and in lower case only, so an id such as "gpt-x-audio" is
  // special although it starts with "gpt-".
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return id.find(m) != std::string_view::npos; });
}

Access validCodexAccess(const Access& access) {
  if (!access.OK) return access;
  const bool codexModel = std::any_of(access.Models.begin(), access.Models.end(), [](const std::string& m) {
    return m.starts_with("gpt-") && !specialModel(m);
  });
  if (codexModel) return access;
  return Access{false, std::string(kind::kGroup), {}};
}

}  // namespace setup
