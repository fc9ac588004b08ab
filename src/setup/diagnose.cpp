#include "setup/diagnose.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/winpath.h"
#include "kcs_version.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "setup/launcher.h"
#include "setup/profile.h"

namespace setup {
namespace {

// The proxy variables the program reads, in the order they are looked at.
constexpr std::array<std::string_view, 9> kProxyVariables = {
    "KESTRUNE_AUTH_SITE_PROXY", "KESTRUNE_AUTH_GATEWAY_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
    "http_proxy",               "ALL_PROXY",                   "NO_PROXY",    "no_proxy",
};

std::string present(std::string_view path) { return platform::pathExists(path) ? "（存在）" : "（不存在）"; }

void line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += "  ";
  out += value;
  out += '\n';
}

}  // namespace

std::string maskProxy(std::string_view value) {
  const size_t scheme = value.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = value.find_first_of("/?#", start);
  const std::string_view authority = value.substr(start, end == std::string_view::npos ? end : end - start);
  // The last "@" ends the user part: a password may hold "@" itself.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, start)) + "***" + std::string(value.substr(start + at));
}

std::string diagnosisReport(const App& app) {
  std::string out = "kestrune-codex-setup 诊断报告\n";
  line(out, "版本", KCS_VERSION);
  line(out, "站点", settings::SiteOrigin);
  line(out, "网关", settings::GatewayOrigin);
  const std::string spaceOf = platform::pathExists(app.Root) ? app.Root : app.Home;
  const SystemFacts facts = systemFacts(spaceOf);
  line(out, "Windows", facts.windows.empty() ? "未知" : facts.windows);
  auto mode = [](const std::shared_ptr<platform::TermFile>& f) -> std::string {
    if (!f) return "无";
    auto m = f->consoleMode();
    if (!m) return "非控制台";
    char buf[32];
    std::snprintf(buf, sizeof buf, "控制台 0x%x", static_cast<unsigned>(*m));
    return buf;
  };
  auto page = [](const std::optional<uint32_t>& cp) { return cp ? std::to_string(*cp) : std::string("未知"); };
  if (app.UI != nullptr) {
    line(out, "输入", mode(app.UI->input) + "，代码页 " + page(facts.inputCodePage));
    line(out, "输出", mode(app.UI->out) + "，代码页 " + page(facts.outputCodePage));
  }
  if (facts.freeBytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(*facts.freeBytes) / 1e9);
    line(out, "可用空间", std::string(buf) + "（" + spaceOf + " 所在磁盘）");
  } else {
    line(out, "可用空间", "未知");
  }
  line(out, "数据目录", app.Root + present(app.Root));
  line(out, "Codex 目录", app.CodexHome + present(app.CodexHome));
  line(out, "工作目录", app.Workspace + present(app.Workspace));
  const std::string profile = profilePath(app, kProfileName);
  line(out, "启动配置", profile + present(profile));
  const std::string launcher = base::winpath::join({app.Root, "launchers", kLauncherName});
  line(out, "启动入口", launcher + present(launcher));
  // Windows reads names without regard to case: HTTPS_PROXY and https_proxy are then one
  // variable, shown once.
  auto sameName = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  std::vector<std::pair<std::string_view, std::string>> shown;
  for (std::string_view name : kProxyVariables) {
    auto v = platform::getEnv(name);
    if (!v) continue;
    if (std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return sameName(s.first, name) && s.second == *v; }))
      continue;
    line(out, "代理", std::string(name) + "=" + maskProxy(*v));
    shown.emplace_back(name, std::move(*v));
  }
  if (shown.empty()) line(out, "代理", "未设置");
  return out;
}

base::Status diagnose(const App& app) {
  auto out = platform::standardOutput();
  if (out) (void)out->write(diagnosisReport(app));
  return {};
}

}  // namespace setup
