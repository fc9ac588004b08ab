// Shows one of the wizard's menus, or the key prompt, on the real console, then prints
// what came back, for the terminal tests that drive it with keystrokes.
//
//   menu_demo next | retry | configured | connection | upgrade | models | approval | key | vtprobe
//   menu_demo ticker | altticker     a screen that counts ticks from a task while keys are typed
#include <chrono>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/wide.h"
#include "ui/choice.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace {

// A screen on the loop that counts the ticks a task sends every 150 ms and shows the keys
// typed meanwhile; Enter ends it.
struct Tick {
  int n = 0;
};
using TickMsg = ui::MsgOf<Tick>;
using TickCmd = ui::Command<TickMsg>;

struct Ticker {
  int ticks = 0;
  std::string typed;
  bool done = false;

  TickCmd Init() const {
    return TickCmd::run([](const base::Context& ctx, const ui::Sender<TickMsg>& send) -> std::optional<TickMsg> {
      for (int i = 1; i <= 400 && ctx.wait(std::chrono::milliseconds(150)); ++i) {
        if (!send.send(Tick{i})) break;
      }
      return std::nullopt;
    });
  }
  std::pair<Ticker, TickCmd> Update(const TickMsg& msg) const {
    Ticker t = *this;
    if (const auto* tick = std::get_if<Tick>(&msg)) t.ticks = tick->n;
    if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
      if (k->key == "enter") {
        t.done = true;
        return {t, TickCmd::quit()};
      }
      if (k->key.size() == 1) t.typed += k->key;
    }
    return {t, TickCmd::none()};
  }
  std::string View() const {
    std::string line = "ticks " + std::to_string(ticks) + " · typed [" + typed + "]";
    if (done) return "  ✓ " + line + "\n";
    return "\n  " + line + "\n  Enter 结束\n";
  }
};

base::Result<std::string> ticker(const ui::UI& u, bool alt) {
  ui::LoopOptions options;
  options.altScreen = alt;
  options.hideCursor = alt;
  auto [end, status] = ui::runProgram(u, Ticker{}, options);
  if (!status) return base::fail(status.error());
  return end.typed + " after " + (end.ticks >= 3 ? "3+" : std::to_string(end.ticks)) + " ticks";
}

base::Result<std::string> run(const ui::UI& u, const std::string& which) {
  if (which == "next") return ui::choice(u, "选择下一步 [回车启动]：", "1", {"1", "2"});
  if (which == "retry") return ui::choice(u, "1) 重试（回车）  0) 取消：", "1", {"1", "0"});
  if (which == "configured") return ui::selectLayout(u, "1", ui::configuredMenu());
  if (which == "connection") return ui::selectLayout(u, "1", ui::connectionMenu(ui::outputTerminal(u.out.get())));
  if (which == "upgrade") return ui::selectLayout(u, "1", ui::upgradeMenu());
  if (which == "models") {
    std::vector<std::string> models;
    for (int i = 1; i <= 12; ++i) models.push_back("gpt-model-" + std::to_string(i));
    return ui::selectMenu(u, "选择模型", models, models, models.front());
  }
  if (which == "approval") {
    ui::menuState m;
    m.title = "审批方式";
    m.compact = true;
    m.labels = {std::string(ui::kKeepLabel), "需要时询问\n日常使用推荐，需要审批时由你确认",
                "不请求审批\n受限操作无法执行时，直接向 Codex 返回失败"};
    m.values = {std::string(ui::kKeepValue), "ask", "never"};
    return ui::selectLayout(u, std::string(ui::kKeepValue), m);
  }
  if (which == "key") return ui::key(u);
  if (which == "ticker") return ticker(u, false);
  if (which == "altticker") return ticker(u, true);
  if (which == "vtprobe") {
    // Whether this console moves the cursor back with the bytes the menus redraw with:
    // the second line is replaced when it does.
    u.write("vt-probe-one\nvt-probe-two\n\r\x1b[1A\x1b[Jvt-probe-replaced\n");
    return std::string("probed");
  }
  return base::fail("unknown menu " + which);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  auto u = ui::newUI();
  std::string which = argc > 1 ? platform::narrow(argv[1]) : "next";
  auto got = run(*u, which);
  u->say(got ? "RESULT=" + *got : "ERROR=" + got.error().text());
  return got ? 0 : 1;
}
