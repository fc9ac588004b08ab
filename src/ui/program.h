// The model/update/view loop that every full-screen screen runs on.
//
// A screen is a model value with Init (→ its first command), Update (message → the new
// model and a command) and View (→ the text to show). runProgram turns console input
// records into messages, runs commands on tasks of their own and hands the messages they
// send back to the model, and redraws only when the text changes: in place, so that a
// menu's answer stays in the transcript, or on the alternate screen.
//
// The model decides its messages: the keys, mouse and window-size messages below plus
// events of its own, MsgOf<Event...>. Its commands are Command<that message type>.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/task.h"
#include "platform/terminal.h"
#include "ui/input.h"
#include "ui/ui.h"

namespace ui {

// A key press, by name: "up", "down", "home", "end", "pgup", "pgdown", "enter", "esc",
// "ctrl+c", or the typed character itself ("j", "q", "C", "中"). The modifiers held come
// along, so that a screen can tell Ctrl+Shift+C from Ctrl+C.
struct KeyMsg {
  std::string key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

// The visible window changed (or its size is first known).
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// A mouse button pressed or released, a drag with a button held, or the wheel turned; in
// cells of the visible window, counted from 0 at its top-left corner. Only delivered when
// the screen asks for the mouse.
enum class MouseAction { kPress, kRelease, kDrag, kWheelUp, kWheelDown };
enum class MouseButton { kNone, kLeft, kRight, kMiddle };
struct MouseMsg {
  MouseAction action = MouseAction::kPress;
  MouseButton button = MouseButton::kNone;
  int column = 0;
  int row = 0;
  bool operator==(const MouseMsg&) const = default;
};

// The time now, sent by a countdown (below) to a screen that shows how long is left.
struct TickMsg {
  std::chrono::steady_clock::time_point now;
};

template <class... Events>
using MsgOf = std::variant<KeyMsg, WindowSizeMsg, MouseMsg, Events...>;
// The messages of a screen without events of its own (the menu).
using Msg = MsgOf<>;

namespace detail {

// Messages on their way from tasks to the screen. Closed when the screen ends: later
// messages are dropped, so a task that finishes late never waits for anyone.
template <class M>
class Inbox {
 public:
  bool put(M msg) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(msg));
    return true;
  }
  std::deque<M> takeAll() {
    std::lock_guard lock(mu_);
    return std::exchange(items_, {});
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
  }
  // An exception that escaped a task; the screen's thread throws it again.
  void fail(std::exception_ptr e) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(e);
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  std::mutex mu_;
  std::deque<M> items_;
  bool closed_ = false;
  std::exception_ptr failure_;
};

}  // namespace detail

// How a running command talks to its screen.
template <class M>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Inbox<M>> inbox) : inbox_(std::move(inbox)) {}
  // Hands msg to the screen, which takes it up within one input wait. Never waits; false
  // when the screen has already ended.
  bool send(M msg) const { return inbox_->put(std::move(msg)); }

 private:
  std::shared_ptr<detail::Inbox<M>> inbox_;
};

// What an update asks for next: nothing, the end of the screen, or work on a task of its
// own. The work gets the screen's context (cancelled when the screen ends, however it
// ends) and a Sender for messages while it runs; the message it returns, if any, is sent
// last.
template <class M>
class Command {
 public:
  using Message = M;
  using Work = std::function<std::optional<M>(const base::Context&, const Sender<M>&)>;

  Command() = default;
  static Command none() { return Command(); }
  static Command quit() {
    Command c;
    c.quit_ = true;
    return c;
  }
  static Command run(Work work) {
    Command c;
    c.work_ = std::move(work);
    return c;
  }

  bool quits() const { return quit_; }
  bool empty() const { return !quit_ && !work_; }
  const Work& work() const { return work_; }

 private:
  bool quit_ = false;
  Work work_;
};
using Cmd = Command<Msg>;

// Work for a screen that counts down to deadline: sends a TickMsg whenever the whole
// seconds left change, the last one at the deadline, and ends then or with the screen.
template <class M>
typename Command<M>::Work countdown(std::chrono::steady_clock::time_point deadline) {
  return [deadline](const base::Context& ctx, const Sender<M>& send) -> std::optional<M> {
    using Clock = std::chrono::steady_clock;
    constexpr auto second = std::chrono::seconds(1);
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return M(TickMsg{now});
      // Up to the next whole second before the deadline, so that the seconds shown turn
      // over when they should rather than up to a second late.
      auto step = (deadline - now) % second;
      if (step <= Clock::duration::zero()) step = second;
      if (!ctx.wait(step)) return std::nullopt;
      if (!send.send(M(TickMsg{Clock::now()}))) return std::nullopt;
    }
  };
}

struct LoopOptions {
  uint32_t inputMode = kMenuInputMode;
  // Draw on the alternate screen (left again on the way out) instead of in place.
  bool altScreen = false;
  // Report mouse presses, releases and drags. Quick edit is off meanwhile (the input mode
  // is set whole), so a click reaches the screen instead of starting a selection.
  bool mouse = false;
  // Hide the cursor while the screen shows; on the way out it is shown again and the
  // attributes are reset.
  bool hideCursor = false;
  // Fail (with the console's error) instead of redrawing with the console's own calls when
  // the output console cannot interpret escape sequences: for screens that position
  // everything with them.
  bool needEscapes = false;
  // The longest wait for input before the queues and the context are looked at again.
  std::chrono::milliseconds poll{100};
};

template <class Model>
struct LoopEnd {
  Model model;
  base::Status status;
};

// The menu key of a console key event: the named keys by virtual-key code, Ctrl+C by its
// character, anything else as the character it types.
std::string windowsMenuKey(const platform::InputRecord& rec);

// Turns console input records into messages. It remembers which mouse buttons are held,
// so that a release and a drag can be told from a press.
class InputTranslator {
 public:
  // out answers for the window: its size (the record holds the buffer's) and where it
  // lies in the buffer (mouse positions are buffer cells).
  std::vector<Msg> operator()(const platform::InputRecord& rec, const platform::TermFile* out);

 private:
  uint32_t buttons_ = 0;
};

namespace detail {

// The terminal side of one running screen: the console modes it needs, drawing, and
// reading input. Dropping it undoes what it did, in this order: the leave sequence
// (cursor, alternate screen), the input mode, the output mode.
class Screen {
 public:
  static base::Result<std::unique_ptr<Screen>> open(const UI& ui, const LoopOptions& options);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  std::optional<WindowSizeMsg> size() const;
  // Draws view; later calls redraw over the last view, and only when it changed (or
  // force is set).
  void show(const std::string& view, bool force = false);
  base::Result<std::optional<platform::InputRecord>> next(std::chrono::milliseconds wait);
  std::vector<Msg> translate(const platform::InputRecord& rec) { return translator_(rec, ui_.out.get()); }

 private:
  Screen(const UI& ui, const LoopOptions& options) : ui_(ui), options_(options) {}
  const UI& ui_;
  LoopOptions options_;
  platform::ConsoleModeGuard output_mode_;  // destroyed after the input mode
  ConsoleInput input_;
  InputTranslator translator_;
  bool console_calls_ = false;  // redraw with the console's calls: it takes no escape sequences
  bool drawn_ = false;
  std::string shown_;
};

// The tasks of one running screen. Dropping them cancels their context, closes the inbox
// and waits for every task to return.
template <class M>
class Tasks {
 public:
  explicit Tasks(const base::Context& ctx) : ctx_(ctx.withCancel()), inbox_(std::make_shared<Inbox<M>>()) {}
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() {
    ctx_.cancel();
    inbox_->close();
    running_.clear();
  }

  // Starts the command's work, if any; true when the command ends the screen.
  bool dispatch(const Command<M>& cmd) {
    if (cmd.quits()) return true;
    if (cmd.work()) start(cmd.work());
    return false;
  }

  // The messages sent since the last call. An exception that escaped a task is thrown
  // here, on the screen's thread, as if the screen had thrown it.
  std::deque<M> messages() {
    if (auto e = inbox_->failure()) std::rethrow_exception(e);
    return inbox_->takeAll();
  }

 private:
  void start(typename Command<M>::Work work) {
    std::erase_if(running_, [](const base::Task<bool>& t) { return t.results().size() > 0; });
    running_.emplace_back(ctx_, [work = std::move(work), inbox = inbox_](const base::Context& c) {
      Sender<M> sender(inbox);
      try {
        if (auto msg = work(c, sender)) sender.send(std::move(*msg));
      } catch (...) {
        inbox->fail(std::current_exception());
      }
      return true;
    });
  }

  base::Context ctx_;
  std::shared_ptr<Inbox<M>> inbox_;
  std::list<base::Task<bool>> running_;
};

template <class M>
M widen(Msg msg) {
  return std::visit([](auto&& m) -> M { return M(std::forward<decltype(m)>(m)); }, std::move(msg));
}

}  // namespace detail

// Runs model until an update answers Command::quit, input fails or ctx ends (then with
// ctx's error). The console modes are restored and the tasks stopped on every way out;
// the final model comes back with the outcome.
template <class Model>
LoopEnd<Model> runProgram(const UI& ui, const base::Context& ctx, Model model, const LoopOptions& options = {}) {
  using M = typename decltype(std::declval<const Model&>().Init())::Message;
  auto ended = [&ctx] { return base::fail(ctx.err().value_or(base::Context::canceledError())); };
  if (ctx.done()) return LoopEnd<Model>{std::move(model), ended()};
  auto opened = detail::Screen::open(ui, options);
  if (!opened) return LoopEnd<Model>{std::move(model), base::fail(opened.error())};
  detail::Screen& screen = **opened;
  detail::Tasks<M> tasks(ctx);

  bool quit = tasks.dispatch(model.Init());
  bool resized = false;
  auto apply = [&](M msg) {
    if (std::holds_alternative<WindowSizeMsg>(msg)) resized = true;
    auto [next, cmd] = model.Update(msg);
    model = std::move(next);
    if (tasks.dispatch(cmd)) quit = true;
  };
  if (auto size = screen.size()) apply(M(*size));
  for (;;) {
    // What the tasks sent, then the screen as it now is, before waiting for a key.
    if (!quit) {
      for (M& msg : tasks.messages()) {
        apply(std::move(msg));
        if (quit) break;
      }
    }
    // After a resize the terminal may have reflowed the alternate screen: draw it whole.
    screen.show(model.View(), resized && options.altScreen);
    resized = false;
    if (quit) break;
    if (ctx.done()) return LoopEnd<Model>{std::move(model), ended()};
    auto rec = screen.next(options.poll);
    if (!rec) return LoopEnd<Model>{std::move(model), base::fail(rec.error())};
    if (*rec) {
      for (Msg& msg : screen.translate(**rec)) {
        apply(detail::widen<M>(std::move(msg)));
        if (quit) break;
      }
    }
  }
  return LoopEnd<Model>{std::move(model), {}};
}

// The same on the run's context (the UI's).
template <class Model>
LoopEnd<Model> runProgram(const UI& ui, Model model, const LoopOptions& options = {}) {
  return runProgram(ui, ui.ctx, std::move(model), options);
}

}  // namespace ui
