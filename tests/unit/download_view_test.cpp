// What a download looks like: spinner frames, status lines, the progress bar at the two
// bar widths, and the package panel, on a console and in redirected output.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/env.h"
#include "runtime/download.h"
#include "runtime/download_view.h"
#include "support/fake_terminal.h"
#include "support/golden.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeTerminal;

struct Screen {
  std::shared_ptr<FakeTerminal> out;
  std::unique_ptr<ui::UI> ui;
  // console: a terminal of that many columns (outputWidth is one less); otherwise a file.
  Screen(bool console, int columns) : out(std::make_shared<FakeTerminal>(console, columns)) {
    ui = ui::makeUI(std::make_shared<FakeTerminal>(false), out);
  }
  std::string text() const { return out->written; }
};

class DownloadView : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::getEnv("NO_COLOR");
    (void)platform::unsetEnv("NO_COLOR");
  }
  void TearDown() override {
    if (saved_) {
      (void)platform::setEnv("NO_COLOR", *saved_);
    } else {
      (void)platform::unsetEnv("NO_COLOR");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(DownloadView, SpinnerFrames) {
  const char* frames[] = {"◐", "◓", "◑", "◒", "◐", "◓"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(setup::downloadProbeFrame(i), frames[i]) << i;
  EXPECT_EQ(setup::downloadProbeFrame(5), "◓");
}

// Progress at widths 59 and 75 (60 and 76 columns), with and without colour, and the
// two corner cases: nothing to measure against, and no time passed.
TEST_F(DownloadView, ProgressLinesAtBothBarWidths) {
  for (int columns : {60, 76}) {
    for (bool console : {true, false}) {
      Screen s(console, columns);
      setup::downloadProgress(*s.ui, 474490180, 948980360, 10s);
      setup::downloadProgress(*s.ui, 948980360, 948980360, 20s);
      setup::downloadProgress(*s.ui, 1000, 0, 0s);
      setup::downloadProgress(*s.ui, 0, 948980360, 0s);
      setup::downloadProgress(*s.ui, 2000, 1000, 1s);  // past the total: at most 100 %
      testing_support::expectGolden("download-progress-w" + std::to_string(columns - 1) +
                                        (console ? "-console.txt" : "-file.txt"),
                                    s.text());
    }
  }
}

TEST_F(DownloadView, ProgressTextOfOneLine) {
  Screen narrow(false, 60);
  setup::downloadProgress(*narrow.ui, 474490180, 948980360, 10s);
  EXPECT_EQ(narrow.text(), "  [█████░░░░░]  50%  47.45 MB/s\n");
  Screen wide(false, 76);
  setup::downloadProgress(*wide.ui, 474490180, 948980360, 10s);
  EXPECT_EQ(wide.text(), "  [████████████░░░░░░░░░░░░]  50%  47.45 MB/s  474.5/949.0 MB\n");
  Screen zero(false, 76);
  setup::downloadProgress(*zero.ui, 1000, 0, 0s);
  EXPECT_EQ(zero.text(), "  [░░░░░░░░░░░░░░░░░░░░░░░░]   0%  1.00 MB/s  0.0/0.0 MB\n");
  // Resumed: half was held, a tenth of the package came in these ten seconds.
  Screen resumed(false, 76);
  setup::downloadProgress(*resumed.ui, 569388216, 948980360, 10s, 94898036);
  EXPECT_EQ(resumed.text(), "  [██████████████░░░░░░░░░░]  60%  9.49 MB/s  569.4/949.0 MB\n");
}

TEST_F(DownloadView, LinesOverwriteInPlaceOnlyOnAConsole) {
  Screen console(true, 60);
  setup::downloadLine(*console.ui, "↓  正在下载 Codex CLI", "0", false);
  setup::downloadLine(*console.ui, "✓  完整性校验通过，正在准备安装", "32", true);
  const std::string blank = "\r" + std::string(59, ' ') + "\r";
  EXPECT_EQ(console.text(), blank + "\x1b[0m  ↓  正在下载 Codex CLI\x1b[0m" + blank +
                                "\x1b[32m  ✓  完整性校验通过，正在准备安装\x1b[0m\n");
  Screen file(false, 60);
  setup::downloadLine(*file.ui, "↓  正在下载 Codex CLI", "0", false);
  setup::downloadLine(*file.ui, "✓  完整性校验通过，正在准备安装", "32", true);
  EXPECT_EQ(file.text(), "  ↓  正在下载 Codex CLI\n  ✓  完整性校验通过，正在准备安装\n");
  // Cut to the width less three cells, without a mark.
  Screen tiny(false, 13);  // width 12: at most 9 cells of text
  setup::downloadLine(*tiny.ui, "正在下载安装包", "0", false);
  EXPECT_EQ(tiny.text(), "  正在下载\n");
}

TEST_F(DownloadView, PanelAtBothWidths) {
  for (int columns : {60, 76}) {
    for (bool console : {true, false}) {
      Screen s(console, columns);
      setup::downloadPanel(*s.ui, 948980360);
      testing_support::expectGolden("download-panel-w" + std::to_string(columns - 1) +
                                        (console ? "-console.txt" : "-file.txt"),
                                    s.text());
      EXPECT_NE(s.text().find("约 949 MB · 自动下载并安装"), std::string::npos);
    }
  }
  Screen narrow(false, 12);  // the panel keeps at least 16 cells inside
  setup::downloadPanel(*narrow.ui, 1);
  EXPECT_NE(narrow.text().find("╭" + std::string() + "────────────────╮"), std::string::npos) << narrow.text();
}

TEST_F(DownloadView, SpinnerIsDrawnOnceWhenOutputIsRedirected) {
  Screen file(false, 76);
  auto routes = setup::showDownloadProbe(*file.ui, [] {
    std::this_thread::sleep_for(600ms);
    return std::vector<setup::downloadRoute>{{"https://dl.example", 0}};
  });
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].Origin, "https://dl.example");
  EXPECT_EQ(file.text(), "  ◐  正在智能检测下载线路\n");

  Screen console(true, 76);
  (void)setup::showDownloadProbe(*console.ui, [] {
    std::this_thread::sleep_for(600ms);
    return std::vector<setup::downloadRoute>{};
  });
  // The first frame, then one redraw every 125 ms with the next frame.
  const std::string& t = console.text();
  EXPECT_EQ(t.find("◐"), t.find("◐  正在智能检测下载线路"));
  EXPECT_NE(t.find("◓  正在智能检测下载线路"), std::string::npos);
  EXPECT_NE(t.find("◑  正在智能检测下载线路"), std::string::npos);
  size_t frames = 0;
  for (size_t p = t.find("正在智能检测下载线路"); p != std::string::npos; p = t.find("正在智能检测下载线路", p + 1)) ++frames;
  EXPECT_GE(frames, 3u);
  EXPECT_LE(frames, 7u);
  EXPECT_EQ(t.find('\n'), std::string::npos);  // never a line end of its own
}

TEST(IdleReader, NotesArrivalsAndCounts) {
  struct Pieces : edgeclient::http::Reader {
    int calls = 0;
    base::Result<size_t> read(char* buf, size_t n) override {
      ++calls;
      if (calls == 1 && n >= 3) {
        std::memcpy(buf, "abc", 3);
        return size_t{3};
      }
      if (calls == 2) return base::fail("broken");
      return size_t{0};
    }
  } inner;
  setup::idleReader r(inner);
  auto [start, none] = r.activity();
  EXPECT_EQ(none, 0);
  std::this_thread::sleep_for(20ms);
  char buf[8];
  auto n = r.read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  auto [last, bytes] = r.activity();
  EXPECT_EQ(bytes, 3);
  EXPECT_GT(last, start);
  EXPECT_FALSE(r.read(buf, sizeof buf));  // errors pass through, activity unchanged
  EXPECT_EQ(r.activity().first, last);
}

}  // namespace
