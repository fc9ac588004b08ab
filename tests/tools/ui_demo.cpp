// Prints every fixed output shape through the real terminal handle, so the console
// path can be looked at (and captured) in a real terminal.
#include <string>

#include "ui/ui.h"

int wmain() {
  auto u = ui::newUI();
  u->welcome("Windows x64 · 当前用户 张三");
  u->step(3, "安装 Codex CLI", "从 Kestrune 下载经过签名验证的运行包，并安装到当前用户目录。");
  u->status("ok", "Codex CLI 0.158.0 已就绪");
  u->status("busy", "正在检查下载线路…");
  u->status("warn", "推荐版本暂不可用，改用内置安装包");
  u->status("error", "这一行不是红色");
  u->paragraph("第一行\n第二行：C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\codex-home\\config.toml", "0");
  u->heading("选择模型");
  u->pair("启动入口", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\launchers\\Start-Kestrune-Codex.cmd");
  u->summary({"模型  gpt-5-codex", "权限  工作区可写 · 需要时询问"});
  u->say("END width=" + std::to_string(ui::outputWidth(u->out.get())) + " color=" + (u->color() ? "on" : "off"));
  return 0;
}
