#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/handles_win32.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace platform {
namespace {

// How long reading a captured pipe may go on after the program and its job have ended;
// only a process outside the job (one that could not be put into it) can hold a pipe
// open that long.
constexpr DWORD kPipeDrainMs = 5000;

base::Error startError(std::string_view program, DWORD code) {
  return base::Error::withCause("无法启动 " + std::string(program) + "：" + win32Message(code), win32Error(code));
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

struct Capture {
  UniqueFile pipe;  // our end
  std::string data;
  size_t limit = 0;
  UniqueKernel thread;
};

DWORD WINAPI drain(LPVOID arg) {
  auto* c = static_cast<Capture*>(arg);
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(c->pipe.get(), buf, sizeof buf, &got, nullptr) || got == 0) return 0;
    size_t keep = c->data.size() < c->limit ? std::min<size_t>(got, c->limit - c->data.size()) : 0;
    c->data.append(buf, keep);
  }
}

// The handle the child gets for one standard stream, made inheritable; for kCapture also
// our reading end, for kText our writing end.
base::Status childHandle(Stdio how, DWORD which, const std::string& input, UniqueFile& child, Capture* capture,
                         UniqueFile* feed) {
  SECURITY_ATTRIBUTES sa = inheritable();
  switch (how) {
    case Stdio::kInherit: {
      HANDLE own = ::GetStdHandle(which);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};  // the child has none either
      HANDLE copy = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
        return base::fail(lastError());
      child.reset(copy);
      return {};
    }
    case Stdio::kNull: {
      DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
      child.reset(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
      if (!child) return base::fail(lastError());
      return {};
    }
    case Stdio::kCapture: {
      if (capture == nullptr) return base::fail("标准输入不能被捕获");
      HANDLE r = nullptr, w = nullptr;
      if (!::CreatePipe(&r, &w, &sa, 0)) return base::fail(lastError());
      capture->pipe.reset(r);
      child.reset(w);
      // Only the writing end goes to the child: with ours inherited too, the pipe
      // would never report its end.
      if (!::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return base::fail(lastError());
      return {};
    }
    case Stdio::kText: {
      if (feed == nullptr) return base::fail("只有标准输入可以给定文本");
      if (input.size() > (64u << 20)) return base::fail("标准输入文本过长");
      // Room for the whole text, so writing it never waits for the child to read.
      DWORD room = static_cast<DWORD>(std::max<size_t>(input.size() + 1, 4096));
      HANDLE r = nullptr, w = nullptr;
      if (!::CreatePipe(&r, &w, &sa, room)) return base::fail(lastError());
      child.reset(r);
      feed->reset(w);
      if (!::SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0)) return base::fail(lastError());
      return {};
    }
  }
  return {};
}

base::Result<std::wstring> environmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& entry : mergeEnvironment(env)) {
    if (entry.find('\0') != std::string::npos) return base::fail("环境变量不能包含空字符");
    block += widen(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A job that ends every process in it when its last handle closes; nothing when the
// system refuses one.
UniqueKernel killingJob() {
  UniqueKernel job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

void writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 16));
    if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr) || wrote == 0) return;
    data.remove_prefix(wrote);
  }
}

}  // namespace

struct Process::State {
  std::string program;
  UniqueKernel process;
  UniqueKernel job;  // only when the tree ends with the run
  Capture out, err;
  bool waited = false;
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process::~Process() {
  if (!state_ || state_->waited) return;
  // Closing the job ends what is in it; the reading threads then see the pipes end.
  state_->job.reset();
  for (Capture* c : {&state_->out, &state_->err}) {
    if (!c->thread) continue;
    if (::WaitForSingleObject(c->thread.get(), kPipeDrainMs) == WAIT_TIMEOUT) ::CancelSynchronousIo(c->thread.get());
    ::WaitForSingleObject(c->thread.get(), INFINITE);
  }
}

base::Result<Process> start(const Command& command) {
  auto state = std::make_unique<Process::State>();
  state->program = command.program;
  state->out.limit = state->err.limit = command.captureLimit;
  const bool new_console = command.console == Console::kNew;
  const bool own_tree = command.descendants == Descendants::kEndWithRun;

  UniqueFile child_in, child_out, child_err, feed;
  if (!new_console) {
    TRY(childHandle(command.in, STD_INPUT_HANDLE, command.input, child_in, nullptr, &feed));
    TRY(childHandle(command.out, STD_OUTPUT_HANDLE, command.input, child_out, &state->out, nullptr));
    TRY(childHandle(command.err, STD_ERROR_HANDLE, command.input, child_err, &state->err, nullptr));
  }

  // Only these handles are inherited, whatever else this process has marked inheritable.
  std::vector<HANDLE> handles;
  for (UniqueFile* h : {&child_in, &child_out, &child_err})
    if (h->valid() && std::find(handles.begin(), handles.end(), h->get()) == handles.end()) handles.push_back(h->get());
  std::vector<char> attr_buf;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  struct AttrListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST* list;
    ~AttrListOwner() {
      if (*list) ::DeleteProcThreadAttributeList(*list);
    }
  } attr_owner{&attrs};
  if (!handles.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return base::fail(lastError());
    attrs = list;
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return base::fail(lastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (!new_console) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in.valid() ? child_in.get() : nullptr;
    si.StartupInfo.hStdOutput = child_out.valid() ? child_out.get() : nullptr;
    si.StartupInfo.hStdError = child_err.valid() ? child_err.get() : nullptr;
    if (command.in == Stdio::kInherit && !child_in) si.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    if (command.out == Stdio::kInherit && !child_out) si.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (command.err == Stdio::kInherit && !child_err) si.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  si.lpAttributeList = attrs;

  std::wstring env_block;
  if (command.env) env_block = TRY(environmentBlock(*command.env));
  std::wstring program = widen(command.program);
  std::wstring cmdline = widen(commandLine(command.program, command.args));
  std::wstring dir = widen(command.dir);

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (command.console == Console::kNone) flags |= CREATE_NO_WINDOW;
  if (new_console) flags |= CREATE_NEW_CONSOLE;
  // Held until it is in the job, so that nothing it starts escapes the job.
  if (own_tree) {
    state->job = killingJob();
    if (state->job) flags |= CREATE_SUSPENDED;
  }

  PROCESS_INFORMATION pi{};
  BOOL started = ::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, attrs ? TRUE : FALSE, flags,
                                  command.env ? env_block.data() : nullptr, dir.empty() ? nullptr : dir.c_str(),
                                  &si.StartupInfo, &pi);
  DWORD start_error = started ? 0 : ::GetLastError();
  // The child has its copies now; ours would keep the pipes open.
  child_in.reset();
  child_out.reset();
  child_err.reset();
  if (!started) return base::fail(startError(command.program, start_error));
  state->process.reset(pi.hProcess);
  UniqueKernel thread(pi.hThread);
  if (state->job && !::AssignProcessToJobObject(state->job.get(), state->process.get())) state->job.reset();
  if (flags & CREATE_SUSPENDED) ::ResumeThread(thread.get());
  thread.reset();

  if (feed) {
    writeAll(feed.get(), command.input);
    feed.reset();  // the end of the input
  }
  for (Capture* c : {&state->out, &state->err}) {
    if (!c->pipe) continue;
    c->thread.reset(::CreateThread(nullptr, 0, drain, c, 0, nullptr));
    if (!c->thread) c->pipe.reset();  // unread, the pipe would block the child: close it
  }
  return Process(std::move(state));
}

base::Result<Finished> Process::wait(const base::Context& ctx) {
  State& s = *state_;
  if (s.waited) return base::fail("进程已等待过");
  s.waited = true;
  std::atomic<bool> ended_early{false};
  {
    HANDLE job_handle = s.job.get(), process_handle = s.process.get();
    base::Context::Registration stop = ctx.onDone([&ended_early, job_handle, process_handle] {
      ended_early = true;
      if (job_handle) {
        ::TerminateJobObject(job_handle, 1);
      } else {
        ::TerminateProcess(process_handle, 1);
      }
    });
    ::WaitForSingleObject(s.process.get(), INFINITE);
  }  // the callback has finished and will not run once stop is gone

  Finished result;
  DWORD code = 0;
  result.code = ::GetExitCodeProcess(s.process.get(), &code) ? static_cast<int>(code) : -1;
  // Whatever the program left running in the job goes with it, and with it the last
  // writers of the pipes.
  s.job.reset();

  std::vector<HANDLE> readers;
  for (Capture* c : {&s.out, &s.err})
    if (c->thread) readers.push_back(c->thread.get());
  if (!readers.empty() &&
      ::WaitForMultipleObjects(static_cast<DWORD>(readers.size()), readers.data(), TRUE, kPipeDrainMs) ==
          WAIT_TIMEOUT) {
    for (HANDLE t : readers) ::CancelSynchronousIo(t);
    ::WaitForMultipleObjects(static_cast<DWORD>(readers.size()), readers.data(), TRUE, INFINITE);
  }
  result.out = std::move(s.out.data);
  result.err = std::move(s.err.data);

  if (ended_early) return base::fail(ctx.err().value_or(base::Context::canceledError()));
  return result;
}

base::Result<Finished> run(const Command& command, const base::Context& ctx) {
  if (auto err = ctx.err()) return base::fail(*err);
  Process p = TRY(start(command));
  return p.wait(ctx);
}

base::Result<Finished> runChecked(const Command& command, const base::Context& ctx) {
  Finished f = TRY(run(command, ctx));
  if (f.code != 0)
    return base::fail(base::Error::withCode(command.program + " 退出码 " + std::to_string(f.code), f.code,
                                            base::kExitStatus));
  return f;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(narrow(p));
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace platform
