#include "setup/entry.h"

#include <exception>
#include <mutex>
#include <optional>

#include "base/canceled.h"
#include "kcs_version.h"
#include "launch/launch_error.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "setup/diagnose.h"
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
  if (!args.empty() && args[0] == "diagnose") return diagnose(app);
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

// The console modes as the run found them, for the ways out that cannot unwind: the
// process ending at once on a second Ctrl+C, or on an exception no thread caught. Those
// run on other threads than the wizard, hence the lock.
class FoundModes {
 public:
  void remember(const ui::UI& u) {
    std::lock_guard lock(mu_);
    input_ = u.input;
    output_ = u.out;
    input_mode_ = u.input ? optional(u.input->consoleMode()) : std::nullopt;
    output_mode_ = u.outputMode.active() ? std::optional<uint32_t>(u.outputMode.saved())
                                         : (u.out ? optional(u.out->consoleMode()) : std::nullopt);
  }
  void forget() {
    std::lock_guard lock(mu_);
    input_.reset();
    output_.reset();
  }
  void restore() {
    std::lock_guard lock(mu_);
    if (input_ && input_mode_) (void)input_->setConsoleMode(*input_mode_);
    if (output_ && output_mode_) (void)output_->setConsoleMode(*output_mode_);
  }

 private:
  static std::optional<uint32_t> optional(const base::Result<uint32_t>& r) {
    return r ? std::optional<uint32_t>(*r) : std::nullopt;
  }
  std::mutex mu_;
  std::shared_ptr<platform::TermFile> input_, output_;
  std::optional<uint32_t> input_mode_, output_mode_;
};

FoundModes& foundModes() {
  static auto* m = new FoundModes;  // used by threads that may outlive main's statics
  return *m;
}

// Ends the process at once: the console back as it was found, the message, the status.
[[noreturn]] void endNow(std::string_view text) {
  foundModes().restore();
  writeTo(platform::standardError(), "未完成：" + std::string(text) + "\n");
  platform::exitNow(1);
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

int runEntry(const std::vector<std::string>& args, const Dispatch& run) {
  // An exception that ends a thread of its own (a task) cannot reach the catch below.
  std::terminate_handler previous = std::set_terminate([] { endNow(kInternalError); });

  base::Context root = base::Context::background().withCancel();
  platform::InterruptPolicy policy([root] { root.cancel(base::errCanceled()); },
                                   [] { endNow(base::errCanceled().text()); });
  auto handler = platform::installInterruptHandler(policy);

  base::Status outcome;
  bool crashed = false;
  try {
    auto ui = ui::newUI();
    ui->ctx = root;
    foundModes().remember(*ui);
    auto app = newApp(*ui);
    if (app) {
      app->ctx = root;
      outcome = run(*app, args);
    } else {
      outcome = base::fail(app.error());
    }
    // The handle goes here, and with it every console mode the run changed.
  } catch (...) {
    // Unwinding has dropped the handle and with it the console modes.
    outcome = base::fail(std::string(kInternalError));
    crashed = true;
  }
  foundModes().forget();
  std::set_terminate(previous);
  // Once the run was cancelled, whatever error a step made of that is the cancellation.
  if (!outcome && !crashed && root.done() && !findLaunchExit(outcome.error())) outcome = base::fail(base::errCanceled());
  return finish(outcome);
}

int runMain(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--version") {
    writeTo(platform::standardOutput(), kBanner);
    return 0;
  }
  return runEntry(args, dispatch);
}

}  // namespace setup
