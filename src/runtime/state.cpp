#include "runtime/state.h"

#include "base/json.h"

namespace setup {

std::string encodeState(const State& s) {
  base::json::Value v = base::json::Value::object();
  v["Profile"] = s.Profile;
  v["Executable"] = s.Executable;
  v["CodexHome"] = s.CodexHome;
  v["Workspace"] = s.Workspace;
  v["KeyFile"] = s.KeyFile;
  // Paths come from the system as valid UTF-8; should one not be, a replacement character
  // is better than no profile.
  return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<State> decodeState(std::string_view text) {
  base::json::Value doc = TRY(base::json::parseFirst(text, kProfileLimit));
  State s;
  if (doc.is_null()) return s;
  if (!doc.is_object()) return base::fail(base::json::wrongKind(doc, "启动配置", "对象"));
  TRY(base::json::read(doc, "Profile", s.Profile));
  TRY(base::json::read(doc, "Executable", s.Executable));
  TRY(base::json::read(doc, "CodexHome", s.CodexHome));
  TRY(base::json::read(doc, "Workspace", s.Workspace));
  TRY(base::json::read(doc, "KeyFile", s.KeyFile));
  return s;
}

}  // namespace setup
