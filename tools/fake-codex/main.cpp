// A stand-in for the Codex CLI: answers "--version", "exec --help" and "--help" the way a
// chosen Codex version does, and when started without arguments reports what it was
// given (CODEX_HOME, working folder, the model settings of config.toml) and exits with a
// chosen status.
//
// How it behaves is read from "fake-codex.ini" beside the program, lines of key=value:
//   version=0.157.0          what "--version" reports after "codex-cli " (default below)
//   version_text=...         the whole "--version" line instead (e.g. another product name)
//   exec_markers=a,b         which of "codex exec", "CONFIG_PROFILE_V2", "<name>.config.toml"
//                            "exec --help" mentions; "none" for none (default: all three)
//   approve_for_me=yes|no    whether "--help" lists --approve-for-me (default: from 0.157.0)
//   hang=version,exec,help,run   which uses never return (or "all")
//   exit=N                   exit status of the three probes (default 0)
//   stderr=yes               probes write to standard error instead of standard output
//   run_exit=N               exit status when started without arguments (default 0)
//   report=PATH              also write the start report to this file
//   pid_file=PATH            append "pid=N" for every start, before anything else
//   spawn_child=yes          before hanging, start a copy of itself that only sleeps (its
//                            pid goes to pid_file too), to show that a time limit ends both
//   interrupts=N             started without arguments, takes Ctrl+C itself as Codex does:
//                            each one prints "interrupted", the N-th ends it with status 130
//   heartbeat=PATH           started without arguments, first leaves a helper running on its
//                            own, as a dev server started from Codex would: it rewrites PATH
//                            every 100 ms with "pid=N" and "beat=K" lines until PATH.stop
//                            exists (or two minutes have passed); then starts a child that
//                            asks to leave any job it is in, and reports "breakaway=started"
//                            or "breakaway=error N"
// Without the file it is Codex CLI KCS_FAKE_CODEX_VERSION with every feature.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#ifndef KCS_FAKE_CODEX_VERSION
#error "KCS_FAKE_CODEX_VERSION must name the default version"
#endif

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// UTF-8 text to a standard handle: UTF-16 on a console, the bytes themselves elsewhere.
void writeTo(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, done = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = widen(text);
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
  } else {
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
}

std::wstring moduleDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path().wstring();
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::map<std::string, std::string> readSideFile() {
  std::map<std::string, std::string> out;
  std::ifstream in(std::filesystem::path(moduleDir()) / L"fake-codex.ini", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool listHas(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& x : list)
    if (x == item || x == "all") return true;
  return false;
}

// Whether a version text starts with three numbers at or above major.minor.patch.
bool atLeast(const std::string& version, int major, int minor, int patch) {
  int v[3] = {0, 0, 0};
  if (std::sscanf(version.c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]) != 3) return false;
  if (v[0] != major) return v[0] > major;
  if (v[1] != minor) return v[1] > minor;
  return v[2] >= patch;
}

struct Behaviour {
  std::string version = KCS_FAKE_CODEX_VERSION;
  std::string versionText;
  std::vector<std::string> execMarkers{"codex exec", "CONFIG_PROFILE_V2", "<name>.config.toml"};
  bool approveForMe = true;
  std::vector<std::string> hang;
  int exitStatus = 0;
  bool useStderr = false;
  int runExit = 0;
  std::string report;
  std::string pidFile;
  bool spawnChild = false;
  int interrupts = 0;
  std::string heartbeat;
};

Behaviour behaviour() {
  auto side = readSideFile();
  Behaviour b;
  if (side.count("version")) b.version = side["version"];
  b.versionText = side.count("version_text") ? side["version_text"] : "codex-cli " + b.version;
  if (side.count("exec_markers")) {
    b.execMarkers = side["exec_markers"] == "none" ? std::vector<std::string>{} : splitList(side["exec_markers"]);
  }
  b.approveForMe = side.count("approve_for_me") ? side["approve_for_me"] == "yes" : atLeast(b.version, 0, 157, 0);
  if (side.count("hang")) b.hang = splitList(side["hang"]);
  if (side.count("exit")) b.exitStatus = std::atoi(side["exit"].c_str());
  b.useStderr = side.count("stderr") && side["stderr"] == "yes";
  if (side.count("run_exit")) b.runExit = std::atoi(side["run_exit"].c_str());
  if (side.count("report")) b.report = side["report"];
  if (side.count("pid_file")) b.pidFile = side["pid_file"];
  b.spawnChild = side.count("spawn_child") && side["spawn_child"] == "yes";
  if (side.count("interrupts")) b.interrupts = std::atoi(side["interrupts"].c_str());
  if (side.count("heartbeat")) b.heartbeat = side["heartbeat"];
  return b;
}

bool has(const Behaviour& b, const char* marker) {
  for (const auto& m : b.execMarkers)
    if (m == marker) return true;
  return false;
}

std::string execHelp(const Behaviour& b) {
  std::string t = "Run Codex non-interactively\n\n";
  t += has(b, "codex exec") ? "Usage: codex exec [OPTIONS] [PROMPT] [COMMAND]\n\n"
                            : "Usage: [OPTIONS] [PROMPT] [COMMAND]\n\n";
  t += "Arguments:\n  [PROMPT]  Initial instructions for the agent; read from stdin when '-'\n\n";
  t += "Options:\n";
  t += "  -c, --config <key=value>  Override a configuration value\n";
  t += "  -m, --model <MODEL>       Model the agent should use\n";
  if (has(b, "CONFIG_PROFILE_V2") || has(b, "<name>.config.toml")) {
    t += "  -p, --profile <";
    t += has(b, "CONFIG_PROFILE_V2") ? "CONFIG_PROFILE_V2" : "PROFILE";
    t += ">  Configuration profile";
    if (has(b, "<name>.config.toml")) t += ", read from <name>.config.toml in CODEX_HOME";
    t += "\n";
  }
  t += "  -s, --sandbox <SANDBOX_MODE>  [possible values: read-only, workspace-write, danger-full-access]\n";
  t += "      --json                Print events to stdout as JSONL\n";
  t += "  -h, --help                Print help\n";
  return t;
}

std::string mainHelp(const Behaviour& b) {
  std::string t = "Codex CLI\n\n";
  t += "If no subcommand is given, starts the interactive session.\n\n";
  t += "Usage: codex [OPTIONS] [PROMPT]\n       codex [OPTIONS] <COMMAND> [ARGS]\n\n";
  t += "Commands:\n  exec        Run Codex non-interactively\n  login       Manage login\n"
       "  help        Print this message or the help of the given subcommand(s)\n\n";
  t += "Options:\n";
  t += "  -c, --config <key=value>           Override a configuration value from config.toml\n";
  t += "  -m, --model <MODEL>                Model the agent should use\n";
  t += "  -s, --sandbox <SANDBOX_MODE>       Sandbox policy for model-generated commands\n";
  t += "  -a, --ask-for-approval <APPROVAL_POLICY>  When to ask before running a command\n";
  if (b.approveForMe) t += "      --approve-for-me               Let a reviewer approve requests on your behalf\n";
  t += "  -C, --cd <DIR>                     Working root for the agent\n";
  t += "  -h, --help                         Print help\n";
  t += "  -V, --version                      Print version\n";
  return t;
}

void notePid(const Behaviour& b, DWORD pid) {
  if (b.pidFile.empty()) return;
  std::ofstream out(std::filesystem::path(widen(b.pidFile)), std::ios::binary | std::ios::app);
  out << "pid=" << pid << "\n";
}

// A copy of this program that sleeps until it is ended; its handles are dropped, so it
// lives on its own.
void spawnSleeper(const Behaviour& b) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring cmd = L"\"" + self + L"\" --kcs-sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  notePid(b, pi.dwProcessId);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Starts a copy of this program with the given arguments and no handle of ours; 0 or the
// system's error.
DWORD spawnSelf(const std::wstring& args, DWORD flags) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring cmd = L"\"" + self + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return GetLastError();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

// The helper's life: a beat every 100 ms, written whole by rename so a reader never sees
// half of one.
int heartbeat(const std::wstring& path) {
  const std::wstring tmp = path + L".tmp", stop = path + L".stop";
  for (int beat = 1; beat <= 1200; ++beat) {
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    std::string text = "pid=" + std::to_string(GetCurrentProcessId()) + "\nbeat=" + std::to_string(beat) + "\n";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD done = 0;
      WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
      CloseHandle(f);
      MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    Sleep(100);
  }
  return 0;
}

[[noreturn]] void hang(const Behaviour& b) {
  if (b.spawnChild) spawnSleeper(b);
  for (;;) Sleep(INFINITE);
}

// A probe: prints its text where the side file says and exits with the chosen status,
// or never returns.
int probe(const Behaviour& b, const char* which, const std::string& text) {
  if (listHas(b.hang, which)) hang(b);
  writeTo(b.useStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, text);
  return b.exitStatus;
}

std::string envOrUnset(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "(unset)";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return narrow(v);
}

std::string currentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring v(n, L'\0');
  n = GetCurrentDirectoryW(n, v.data());
  v.resize(n);
  return narrow(v);
}

// How many environment entries name the variable, letter case aside: the system keeps
// whatever block the parent gave, duplicates included.
int entriesNamed(const std::wstring& name) {
  int n = 0;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return -1;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    if (CompareStringOrdinal(entry.c_str(), static_cast<int>(eq), name.c_str(), static_cast<int>(name.size()), TRUE) ==
        CSTR_EQUAL)
      ++n;
  }
  FreeEnvironmentStringsW(block);
  return n;
}

int g_interrupts_left = 0;

BOOL WINAPI onInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  writeTo(STD_OUTPUT_HANDLE, "interrupted\n");
  if (--g_interrupts_left <= 0) ExitProcess(130);
  return TRUE;
}

int run(const Behaviour& b) {
  if (b.interrupts > 0) {
    g_interrupts_left = b.interrupts;
    SetConsoleCtrlHandler(onInterrupt, TRUE);
  }
  std::string breakaway;
  if (!b.heartbeat.empty()) {
    std::wstring path = widen(b.heartbeat);
    spawnSelf(L"--kcs-heartbeat \"" + path + L"\"", CREATE_NO_WINDOW);
    DWORD e = spawnSelf(L"--kcs-exit", CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB);
    breakaway = e == 0 ? "started" : "error " + std::to_string(e);
  }
  std::string r = "fake-codex " + b.version + " started\n";
  if (!breakaway.empty()) r += "breakaway=" + breakaway + "\n";
  r += "cmdline=" + narrow(GetCommandLineW()) + "\n";
  const std::string home = envOrUnset(L"CODEX_HOME");
  r += "CODEX_HOME=" + home + "\n";
  r += "CODEX_HOME entries=" + std::to_string(entriesNamed(L"CODEX_HOME")) + "\n";
  r += "cwd=" + currentDir() + "\n";
  for (const wchar_t* name : {L"TMP", L"TEMP", L"TMPDIR"}) r += narrow(name) + "=" + envOrUnset(name) + "\n";
  if (home != "(unset)") {
    std::filesystem::path config = std::filesystem::path(widen(home)) / L"config.toml";
    std::ifstream in(config, std::ios::binary);
    if (!in) {
      r += "config=missing\n";
    } else {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      try {
        toml::table t = toml::parse(text);
        auto str = [](toml::node_view<toml::node> n) { return std::string(n.value_or(std::string_view{"(unset)"})); };
        const std::string provider = str(t["model_provider"]);
        r += "config=" + narrow(config.wstring()) + "\n";
        r += "model=" + str(t["model"]) + "\n";
        r += "model_provider=" + provider + "\n";
        r += "base_url=" + str(t["model_providers"][provider]["base_url"]) + "\n";
        r += "wire_api=" + str(t["model_providers"][provider]["wire_api"]) + "\n";
        r += "sandbox_mode=" + str(t["sandbox_mode"]) + "\n";
        r += "approval_policy=" + str(t["approval_policy"]) + "\n";
      } catch (const toml::parse_error& e) {
        r += std::string("config=invalid: ") + std::string(e.description()) + "\n";
      }
    }
  }
  r += "exit=" + std::to_string(b.runExit) + "\n";
  writeTo(STD_OUTPUT_HANDLE, r);
  if (!b.report.empty()) {
    std::ofstream out(std::filesystem::path(widen(b.report)), std::ios::binary);
    out << r;
  }
  if (listHas(b.hang, "run")) hang(b);
  return b.runExit;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--kcs-sleep") {
    for (;;) Sleep(INFINITE);
  }
  if (argc == 2 && std::wstring(argv[1]) == L"--kcs-exit") return 0;
  if (argc == 3 && std::wstring(argv[1]) == L"--kcs-heartbeat") return heartbeat(argv[2]);
  const Behaviour b = behaviour();
  notePid(b, GetCurrentProcessId());
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  if (args.empty()) return run(b);
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) return probe(b, "version", b.versionText + "\n");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return probe(b, "help", mainHelp(b));
  if (args.size() == 2 && args[0] == "exec" && (args[1] == "--help" || args[1] == "-h"))
    return probe(b, "exec", execHelp(b));

  writeTo(STD_ERROR_HANDLE, "error: this stand-in Codex CLI only answers --version, --help and exec --help\n");
  return 2;
}
