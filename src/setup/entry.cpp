#include "setup/entry.h"

#include "kcs_version.h"
#include "platform/terminal.h"
#include "setup/app.h"
#include "setup/launch_error.h"
#include "ui/ui.h"

namespace setup {
namespace {

constexpr std::string_view kBanner = "kestrune-codex-setup " KCS_VERSION "\n";

void writeTo(const std::shared_ptr<platform::TermFile>& f, std::string_view text) {
  if (f) (void)f->write(text);
}

base::Status dispatch(App& app, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--version") {
    writeTo(platform::standardOutput(), kBanner);
    return {};
  }
  if (!args.empty() && args[0] == "launch") {
    if (args.size() != 2) return base::fail("启动参数无效");
    return launch(app, args[1]);
  }
  // Anything else, "--help" included, runs the wizard.
  return configure(app);
}

int finish(const base::Status& status) {
  auto err = platform::standardError();
  return reportOutcome(status, *err);
}

}  // namespace

int reportOutcome(const base::Status& outcome, platform::TermFile& err) {
  if (outcome) return 0;
  if (auto exit = findLaunchExit(outcome.error())) {
    (void)err.write(exit->text() + "\n");
    return *launchExitCode(*exit);
  }
  (void)err.write("未完成：" + outcome.error().text() + "\n");
  return 1;
}

int runMain(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--version") {
    writeTo(platform::standardOutput(), kBanner);
    return 0;
  }
  auto ui = ui::newUI();
  auto app = newApp(*ui);
  base::Status outcome = app ? dispatch(*app, args) : base::fail(app.error());
  if (ui->restoreOutputMode) ui->restoreOutputMode();
  return finish(outcome);
}

}  // namespace setup
