// The host build exists for the portable core's tests, which never start programs: the
// code that does is tested under Wine. Starting one here is refused, loudly.
#include "platform/process.h"

#include <unistd.h>

namespace platform {

struct Process::State {};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

base::Result<Finished> Process::wait(const base::Context&) { return base::fail("此构建不能等待外部程序"); }

base::Result<Process> start(const Command& command) {
  return base::fail("此构建不能启动外部程序：" + command.program);
}

base::Result<Finished> run(const Command& command, const base::Context& ctx) {
  if (auto err = ctx.err()) return base::fail(*err);
  Process p = TRY(start(command));
  return p.wait(ctx);
}

base::Result<Finished> runChecked(const Command& command, const base::Context& ctx) { return run(command, ctx); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace platform
