// Starting programs: arguments, exact environment, working folder, standard handles,
// captured output, exit statuses, and time limits that end a whole process tree.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/cmdline.h"
#include "platform/env.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "support/processes_win32.h"
#include "support/scratch.h"
#include "support/build_paths.h"

namespace {

using namespace std::chrono_literals;
using testing_support::hostToWindows;

std::string probeExe() { return hostToWindows(std::string(KCS_TOOLS_DIR) + "/proc_probe.exe"); }

// The first argument chooses what the probe program does, and the rest belong to that mode. Fields
// not set here keep the defaults of Command, which a test may change before it runs the command.
platform::Command probe(std::vector<std::string> args) {
  platform::Command c;
  c.program = probeExe();
  c.args = std::move(args);
  return c;
}

// Each call makes a new context, so two runs in one test do not share an allowance.
base::Context limit(std::chrono::milliseconds d) { return base::Context::background().withTimeout(d); }

// A final line break adds no empty entry, while empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no entries.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    // Without a further line break nl is npos; the length is then huge and substr cuts it to what
    // is left.
    out.push_back(s.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Whether the process with that id has ended (or is gone), waiting up to 5 s for it.
using testing_support::processEnded;

// Text that does not start with a number makes stoul throw, which fails the test.
std::vector<DWORD> pidLines(const std::string& file) {
  std::vector<DWORD> out;
  for (const std::string& l : lines(testing_support::readText(file)))
    if (!l.empty()) out.push_back(static_cast<DWORD>(std::stoul(l)));
  return out;
}

TEST(ProcessArguments, SpawnedProgramGetsEachArgumentExactly) {
  // The probe's answer is split at line breaks, so no argument here may contain one; the random
  // test below covers that character. Most entries aim at quoting: blanks, quotes, and backslashes
  // before a quote or at the end.
  const std::vector<std::string> args = {
      "plain",  "",           "two words", "tab\there",    "quote\"inside", "\"",     "\\",
      "a\\",    "a\\\\",      "a\\\"b",    "a\\\\\"b",     "C:\\Program Files\\x\\", "\\\\server\\share\\",
      "张三 测试", "%PATH%",     "^&|<>",     "trailing space ", " leading",  "\\\\\\\"",
  };
  auto done = platform::run(probe([&] {
                              std::vector<std::string> a{"args"};
                              a.insert(a.end(), args.begin(), args.end());
                              return a;
                            }()),
                            limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->code, 0);
  std::vector<std::string> want;
  for (const std::string& a : args) want.push_back(a);
  std::vector<std::string> got = lines(done->out);
  EXPECT_EQ(got, want);
}

// The quoting against the system's own splitter, on many random arguments.
TEST(ProcessArguments, QuotingRoundTripsThroughCommandLineToArgv) {
  // The fixed seed gives the same arguments in every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  const std::string alphabet = "ab \t\"\\\n\v张";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args;
    int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      std::string a;
      int len = static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) {
        size_t pick = rng() % 9;
        // Indexes 0 to 7 are characters of one byte. The one at 8 takes three bytes in UTF-8, so
        // it is added whole; indexing it would give a broken fragment.
        a += pick == 8 ? std::string("张") : std::string(1, alphabet[pick]);
      }
      args.push_back(a);
    }
    std::wstring line = platform::widen(platform::commandLine("C:\\a b\\prog.exe", args));
    int argc = 0;
    platform::UniqueLocal owner;
    LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
    // CommandLineToArgvW returns the array and its strings as one block to be freed with
    // LocalFree, and the owner takes it before any assertion can leave the loop.
    owner.reset(reinterpret_cast<HLOCAL>(argv));
    ASSERT_NE(argv, nullptr);
    // The program's path counts as one argument. This check has to stop the test on a mismatch,
    // since the loop below indexes argv by count.
    ASSERT_EQ(argc, count + 1) << platform::narrow(line);
    EXPECT_EQ(platform::narrow(argv[0]), "C:\\a b\\prog.exe");
    for (int i = 0; i < count; ++i) EXPECT_EQ(platform::narrow(argv[i + 1]), args[i]) << platform::narrow(line);
  }
}

TEST(ProcessEnvironment, ProgramSeesExactlyTheGivenEntriesAndTheLastOfEachName) {
  auto c = probe({"env", "KCS_CASE"});
  // Windows compares variable names without regard to case, so three entries here are the same
  // variable; the last one must win with both its spelling and its value.
  c.env = std::vector<std::string>{"SystemRoot=C:\\windows", "kcs_case=first", "Other=1", "KCS_Case=second",
                                   "KCS_CASE=张三 最后"};
  auto done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "KCS_CASE=张三 最后\n");

  // A variable of this process that the list does not name does not reach the program.
  ASSERT_TRUE(platform::setEnv("KCS_ONLY_HERE", "1"));
  // The command still carries the list from above, and for a name it cannot find the probe prints
  // nothing.
  c.args = {"env", "KCS_ONLY_HERE"};
  done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "");
  // Without a list it inherits this process's.
  c.env.reset();
  done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "KCS_ONLY_HERE=1\n");
  (void)platform::unsetEnv("KCS_ONLY_HERE");
}

TEST(ProcessEnvironment, ThisProcessEnvironmentIsListed) {
  ASSERT_TRUE(platform::setEnv("KCS_LISTED", "值 1"));
  auto env = platform::environment();
  // Entries have the form NAME=value in UTF-8, the same form that Command takes.
  EXPECT_NE(std::find(env.begin(), env.end(), "KCS_LISTED=值 1"), env.end());
  (void)platform::unsetEnv("KCS_LISTED");
}

TEST(ProcessStart, WorkingFolderWithChineseNameAndBlank) {
  testing_support::Scratch scratch;
  auto c = probe({"cwd"});
  c.dir = scratch.dir();
  auto done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, scratch.dir() + "\n");
}

TEST(ProcessStart, MissingProgramGivesTheSystemError) {
  testing_support::Scratch scratch;
  platform::Command c;
  c.program = scratch.path({"nowhere.exe"});
  auto done = platform::run(c, limit(20s));
  ASSERT_FALSE(done);
  // A failed start carries the system's code and no exit status, so a caller can tell it from a
  // program that ran and failed.
  EXPECT_EQ(done.error().codeOf(base::kWin32Error), ERROR_FILE_NOT_FOUND) << done.error().text();
  EXPECT_FALSE(done.error().codeOf(base::kExitStatus));
  EXPECT_NE(done.error().text().find("nowhere.exe"), std::string::npos);
}

TEST(ProcessExit, StatusIsReturnedAndCheckedRunsTurnItIntoAnError) {
  struct Case {
    std::string status;
    // Windows keeps exit codes as unsigned 32-bit numbers, so -1 is stored as 4294967295 and has
    // to come back as -1.
    int want;
  } cases[] = {{"0", 0}, {"7", 7}, {"130", 130}, {"-1", -1}};
  for (const Case& k : cases) {
    // run succeeds whenever the program ran to its end, whatever the status; runChecked turns a
    // status other than 0 into an error that carries it.
    auto done = platform::run(probe({"exit", k.status}), limit(20s));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->code, k.want) << k.status;
    auto checked = platform::runChecked(probe({"exit", k.status}), limit(20s));
    if (k.want == 0) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().codeOf(base::kExitStatus), k.want);
    }
  }
}

TEST(ProcessOutput, StandardErrorIsCapturedApartOrDropped) {
  auto c = probe({"stderr", "错误输出"});
  c.err = platform::Stdio::kCapture;
  auto done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  // The exact comparison also shows that nothing from standard error got mixed into the output.
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "错误输出");
  c.err = platform::Stdio::kNull;
  done = platform::run(c, limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "");
}

TEST(ProcessOutput, OutputBeyondTheLimitIsDrainedNotKept) {
  // The program writes 3145728 bytes and 1048576 are kept. The rest must still be read: a pipe
  // that nobody empties fills up, and the program would block in its write instead of ending with
  // 0.
  auto c = probe({"big", std::to_string(3 << 20)});
  c.captureLimit = 1 << 20;
  auto done = platform::run(c, limit(30s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->out.size(), size_t{1} << 20);
}

TEST(ProcessInput, NullInputReadsAsEmpty) {
  // No input is set, so this is what a command gets by default. The program must meet the end of
  // its input at once rather than wait for this process's.
  auto done = platform::run(probe({"stdin"}), limit(20s));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "0\n");
}

TEST(ProcessLimits, TimeLimitEndsTheProgramAndEverythingItStarted) {
  testing_support::Scratch scratch;
  const std::string pid_file = scratch.path({"pids.txt"});
  auto start = std::chrono::steady_clock::now();
  auto done = platform::run(probe({"tree", pid_file}), limit(3s));
  // Taken before the assertions, so it covers the run alone.
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(base::Context::deadlineError())) << done.error().text();
  EXPECT_LT(took, 13s);  // the limit plus the drain allowance, not forever
  auto pids = pidLines(pid_file);
  // Two ids show that more than one process was running; a limit that ended only the program
  // started here would leave the other alive.
  ASSERT_EQ(pids.size(), 2u);
  for (DWORD pid : pids) EXPECT_TRUE(processEnded(pid)) << pid;
}

TEST(ProcessLimits, CancellationEndsTheProgram) {
  base::Context ctx = base::Context::background().withCancel();
  // The thread works on a copy of the context, and cancelling the copy has to reach the one that
  // run is watching.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(500ms);
    ctx.cancel(base::Error::make("用户取消"));
  });
  auto done = platform::run(probe({"sleep"}), ctx);
  canceller.join();
  ASSERT_FALSE(done);
  // The error given to cancel is the one that run returns, so the caller sees the reason and not a
  // general failure.
  EXPECT_EQ(done.error().text(), "用户取消");
}

TEST(ProcessLimits, AnEndedContextStartsNothing) {
  base::Context ctx = base::Context::background().withCancel();
  // Cancelled before run is called, so no program may start even for a moment.
  ctx.cancel();
  testing_support::Scratch scratch;
  const std::string pid_file = scratch.path({"pids.txt"});
  auto done = platform::run(probe({"tree", pid_file}), ctx);
  ASSERT_FALSE(done);
  // In this mode the probe records process ids in the file, so a missing file shows that it never
  // got to run.
  EXPECT_FALSE(testing_support::isFile(pid_file));
}

}  // namespace
