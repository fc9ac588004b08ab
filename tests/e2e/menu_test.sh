#!/usr/bin/env bash
# The selection menu and the key prompt on a real terminal: menu_demo.exe runs under Wine
# inside tmux, keys go in with send-keys, and the screen comes back with capture-pane.
#
# Prints TAP lines; exits non-zero when a case failed. Run from the repository root (./test
# sets KCS_BUILD_WINDOWS and KCS_WINE_RUN).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

wine_run=$KCS_WINE_RUN
demo=$KCS_BUILD_WINDOWS/tools/menu_demo.exe

ok() { tap_ok "$@"; }
not_ok() { tap_not_ok "$@"; }
finish() { tap_end; }

if ! command -v tmux >/dev/null; then
    tap_missing "menus on a real terminal" "tmux (scripts/bootstrap installs it)"
    finish
fi
if [[ ! -f $demo ]]; then
    tap_missing "menus on a real terminal" "$demo (build the windows preset)"
    finish
fi

# A tmux server of our own, so that other suites' sessions and ours never meet.
sock="kcs-menu-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
tap_at_exit 'tmx kill-server 2>/dev/null'

# start ARGS...: runs the demo in a fresh 200x50 window. The wide window keeps every line
# of the box on one row even where the console counts colour codes as characters.
# NO_COLOR is dropped so that the colours can be checked whatever the caller's settings.
start() {
    fresh 200 50 "env -u NO_COLOR $(printf '%q ' "$wine_run" "$demo" "$@"); echo \"EXIT=\$?\"; exec sleep 600"
}
# fresh COLUMNS ROWS COMMAND: a new session "demo" in place of the last one. The new one
# comes first: a server left without sessions exits, and a session started at that moment
# fails.
fresh() {
    tmx new-session -d -s next -x "$1" -y "$2" "$3"
    tmx kill-session -t =demo 2>/dev/null
    tmx rename-session -t =next demo
}
screen() { tmx capture-pane -p -t demo; }
# The most recent drawing of the box: everything from the last top border on.
last_box() { screen | awk '/╭─/ { buf = "" } { buf = buf $0 "\n" } END { printf "%s", buf }'; }
# wait_for TEXT [SECONDS]: polls the screen until TEXT shows; false on timeout.
wait_for() {
    local text=$1 limit=${2:-20} i
    for ((i = 0; i < limit * 5; i++)); do
        screen | grep -qF -- "$text" && return 0
        sleep 0.2
    done
    return 1
}
# wait_box TEXT: polls until the latest box shows TEXT.
wait_box() {
    local text=$1 i
    for ((i = 0; i < 100; i++)); do
        last_box | grep -qF -- "$text" && return 0
        sleep 0.2
    done
    return 1
}
keys() { tmx send-keys -t demo "$@"; }
# Wine's console reads Home and End in their xterm form; tmux sends the VT220 one.
key_end() { tmx send-keys -t demo -l $'\e[F'; }
key_home() { tmx send-keys -t demo -l $'\e[H'; }

# The first start of Wine in a fresh prefix is slow; later ones are quick.
start vtprobe
if ! wait_for "EXIT=" 90; then
    not_ok "the demo starts under Wine" "$(screen)"
    finish
fi
! screen | grep -qF "vt-probe-two" && [[ $(screen | grep -A1 -xF "vt-probe-one") == $'vt-probe-one\nvt-probe-replaced' ]]
if [[ $? -eq 0 ]]; then ok "the redraw bytes move the cursor back on this console"; else not_ok "the redraw bytes move the cursor back on this console" "$(screen)"; fi

# check NAME: passes when the last command succeeded, else fails with the screen. (This
# suite's cases are command chains, not functions: this replaces the shared check.)
check() {
    if [[ $? -eq 0 ]]; then ok "$1"; else not_ok "$1" "$(screen)"; fi
}
# gone NAME: the box has been replaced by the confirmation.
gone() {
    if screen | grep -qF "╭─"; then
        not_ok "$1" "$(screen)"
    else
        ok "$1"
    fi
}

# The closing question of the wizard, as a menu.
start next
wait_box "╭─ 接下来 ─"
check "closing question: the box opens with its title"
last_box | grep -qF "│ › 现在启动 Codex CLI" && last_box | grep -qF "在当前终端开始使用" &&
    last_box | grep -qF "保存启动脚本位置" && last_box | grep -qF "Esc 取消  1/2"
check "closing question: both items with descriptions, the first highlighted"
keys Down
wait_box "Esc 取消  2/2" && last_box | grep -qF "│ › 稍后启动"
check "Down moves the highlight"
keys Down
wait_box "Esc 取消  1/2" && last_box | grep -qF "│ › 现在启动 Codex CLI"
check "Down on the last item wraps to the first"
keys Up
wait_box "Esc 取消  2/2"
check "Up on the first item wraps to the last"
keys Enter
wait_for "RESULT=2" && screen | grep -qF "✓ 接下来：" && screen | grep -qF "稍后启动 · 保存启动脚本位置"
check "Enter returns the value and shows the confirmation"
tmx capture-pane -p -e -t demo | grep -qF $'\e[32m✓ 接下来：'
check "the confirmation is green"
gone "only the confirmation is left of the box"

# A long list: End, Home, j and k.
start models
wait_box "Esc 取消  1/12"
check "model list: opens on the default"
key_end
wait_box "Esc 取消  12/12" && last_box | grep -qF "│ › gpt-model-12"
check "End goes to the last item"
key_home
wait_box "Esc 取消  1/12"
check "Home goes to the first item"
keys j
wait_box "Esc 取消  2/12" && last_box | grep -qF "│ › gpt-model-2"
check "j moves down"
keys k k
wait_box "Esc 取消  12/12"
check "k moves up and wraps"
keys Enter
wait_for "RESULT=gpt-model-12"
check "Enter returns the highlighted model"

# Esc cancels.
start configured
wait_box "╭─ 已配置 Codex CLI ─"
check "configured menu opens"
keys Escape
wait_for "ERROR=已取消，未完成本次配置" && screen | grep -qF "  已取消"
check "Esc shows 已取消 and returns the cancellation"
gone "only 已取消 is left of the box"

# The download retry question: exactly two items.
start retry
wait_box "╭─ 选择下一步 ─"
[[ $(last_box | grep -cE '│ (› |  )[^ ]') -eq 2 ]] && last_box | grep -qF "重新检测" && last_box | grep -qF "取消"
check "retry question offers 重新检测 and 取消"
keys Down Enter
wait_for "RESULT=0"
check "the second item returns 0"

# The compact permission menu shows the current item's description once, under the list.
start approval
wait_box "╭─ 审批方式 ─"
last_box | grep -qF "│ › 沿用已保存的设置" && ! last_box | grep -qF "日常使用推荐"
check "compact menu starts on the keep option, no description"
keys Down
wait_box "日常使用推荐，需要审批时由你确认" && last_box | grep -qF "│ › 需要时询问"
check "compact menu shows the description of the current item"
keys Enter
wait_for "RESULT=ask"
check "compact menu returns the value"

# The key prompt: typed characters show as "*".
start key
wait_for "API Key  ›"
check "key prompt shows"
keys -l "short"
wait_for "*****" && ! screen | grep -qF "short"
check "typed characters are masked"
keys Enter
wait_for "Key 为空或格式不正确，请重新粘贴；不要填写登录密码。"
check "a short key is refused and asked again"
keys -l "sk-测试abcdef"
wait_for "***********" && ! screen | grep -qF "sk-测试"
check "the second key is masked too, Chinese included"
keys BSpace Enter
wait_for "RESULT=sk-测试abcde"
check "Backspace removes the last character and Enter returns the key"

# Screens that start below text already on the screen, in narrow and wide windows, with
# NO_COLOR set: what was above stays, and every redraw lands where the screen began.

# start_at COLUMNS ROWS BEFORE PROGRAM ARGS...: runs PROGRAM in a fresh window of that size
# with NO_COLOR set, after the shell command BEFORE has printed its lines.
start_at() {
    local cols=$1 rows=$2 before=$3
    shift 3
    fresh "$cols" "$rows" "$before; NO_COLOR=1 $(printf '%q ' "$wine_run" "$@"); echo \"EXIT=\$?\"; exec sleep 600"
}
# row N: line N of the screen (from 1).
row() { screen | sed -n "${1}p"; }
# seq_above N: the first N rows are exactly what `seq 1 N` printed.
seq_above() { [[ $(screen | head -n "$1") == "$(seq 1 "$1")" ]]; }
# borders TEXT: how many rows of the screen show TEXT.
borders() { screen | grep -cF -- "$1"; }
# border_row TEXT: the row of the first line showing TEXT.
border_row() { screen | grep -nF -- "$1" | head -n 1 | cut -d: -f1; }

start_at 120 30 "seq 1 5" "$demo" next
wait_box "╭─ 接下来 ─"
seq_above 5 && [[ -z $(row 6) ]] && [[ $(border_row "╭─ 接下来") == 7 ]]
check "text above: the box opens under the five lines already there"
keys Down
wait_box "Esc 取消  2/2" && seq_above 5 && [[ $(borders "╭─") == 1 ]] && [[ $(border_row "╭─ 接下来") == 7 ]] &&
    screen | grep -qF "│ › 稍后启动"
check "text above: Down redraws the box in place and the lines above stay"
keys Down Up Down Up Down Down
wait_box "Esc 取消  2/2" && sleep 0.5 && seq_above 5 && [[ $(borders "╭─") == 1 ]] && [[ $(border_row "╭─ 接下来") == 7 ]]
check "text above: many redraws still land in place"
keys Enter
wait_for "RESULT=2" && seq_above 5 && [[ $(row 6) == "  ✓ 接下来：" ]] && [[ $(row 7) == "  稍后启动 · 保存启动脚本位置" ]] &&
    [[ $(borders "╭─") == 0 ]]
check "text above: the confirmation takes the box's place right under the lines above"
! tmx capture-pane -p -e -t demo | grep -qF $'\e['
check "text above: NO_COLOR leaves no styled cell on the screen"

# A full, scrolled screen above a 40-column window, and a list that scrolls inside its box.
start_at 40 24 "seq 1 40" "$demo" models
wait_box "1 / 12"
top=$(border_row "╭─ 选择模型")
[[ -n $top ]] && [[ $(row $((top - 2))) == 40 ]] && [[ -z $(row $((top - 1))) ]]
check "narrow window: the box opens under the last line printed"
keys Down Down Down Down Down Down Down Down Down
wait_box "10 / 12" && [[ $(borders "╭─") == 1 ]] && [[ $(border_row "╭─ 选择模型") == "$top" ]] &&
    [[ $(row $((top - 2))) == 40 ]] && screen | grep -qF "│ › gpt-model-10"
check "narrow window: nine redraws keep the box where it was"
# Every row between the borders is one whole line of the box: none was wrapped.
bottom=$(border_row "╰─")
[[ -n $bottom ]] && ((bottom - top == 14)) &&
    [[ -z $(screen | sed -n "$((top + 1)),$((bottom - 1))p" | grep -v '^  │.*│$') ]] &&
    [[ $(row $((bottom + 1))) == "  ↑↓ 选择  Enter 确认  Esc 取消" ]] && [[ $(row $((bottom + 2))) == "  10 / 12" ]]
check "narrow window: whole box lines, the narrow footer and the position line"
keys Enter
wait_for "RESULT=gpt-model-10" && [[ $(row $((top - 2))) == 40 ]] && [[ $(row $((top - 1))) == "  ✓ 选择模型：" ]]
check "narrow window: the confirmation replaces the box in place"

# ticks_shown: the tick count on the screen (empty when none shows).
ticks_shown() { screen | sed -n 's/.*ticks \([0-9][0-9]*\) .*/\1/p' | head -n 1; }
# wait_ticks N: polls until the screen shows at least N ticks.
wait_ticks() {
    local i t
    for ((i = 0; i < 100; i++)); do
        t=$(ticks_shown)
        [[ -n $t ]] && ((t >= $1)) && return 0
        sleep 0.2
    done
    return 1
}

# A screen fed by a task while keys arrive, drawn in place.
start_at 60 20 "seq 1 5" "$demo" ticker
wait_ticks 3
check "ticker: the task's messages reach the screen"
keys -l abc
wait_for "typed [abc]"
check "ticker: keys typed meanwhile reach it too"
first=$(ticks_shown)
sleep 1
# One capture for all that follows: the count moves on every 150 ms.
shot=$(screen)
second=$(sed -n 's/.*ticks \([0-9][0-9]*\) .*/\1/p' <<<"$shot")
[[ -n $first && -n $second ]] && ((second > first)) && [[ $(head -n 5 <<<"$shot") == "$(seq 1 5)" ]] &&
    [[ $(grep -c "ticks " <<<"$shot") == 1 ]] && [[ $(sed -n 7p <<<"$shot") == "  ticks $second · typed [abc]" ]]
check "ticker: it keeps counting in place under the lines above"
keys Enter
wait_for "RESULT=abc after 3+ ticks" && seq_above 5 && [[ $(row 6) == "  ✓ ticks "*" · typed [abc]" ]]
check "ticker: Enter leaves one line in the transcript"

# The same screen on the alternate screen: the lines above are away while it shows, and
# back afterwards.
start_at 60 20 "seq 1 5" "$demo" altticker
wait_ticks 3 && ! screen | grep -qx "3" && [[ $(row 2) == "  ticks "* ]]
check "alternate screen: the screen shows alone, at the top"
keys Enter
wait_for "RESULT=" && seq_above 5 && ! screen | grep -qF "Enter 结束"
check "alternate screen: leaving it brings back what was there"

# Ctrl+C at the setup program's entry.
entry=$KCS_BUILD_WINDOWS/tools/entry_demo.exe
if [[ -f $entry ]]; then
    start_at 120 24 "true" "$entry" wait
    wait_for "WAITING" && keys C-c
    wait_for "EXIT=" 10 && screen | grep -qF "未完成：已取消，未完成本次配置" && screen | grep -qx "EXIT=1"
    check "Ctrl+C during a wait cancels the run: the cancellation message and status 1"

    start_at 120 24 "true" "$entry" stubborn
    wait_for "WAITING" && keys C-c && sleep 2 && ! screen | grep -qF "EXIT="
    check "a run that does not stop for the first Ctrl+C goes on"
    keys C-c
    wait_for "EXIT=" 10 && screen | grep -qF "未完成：已取消，未完成本次配置" && screen | grep -qx "EXIT=1" &&
        ! screen | grep -qF "RESULT="
    check "a second Ctrl+C ends it at once, with the message and status 1"

    start_at 120 24 "true" "$entry" child
    wait_for "CHILD" && keys C-c
    wait_for "EXIT=" 15 && screen | grep -qF "RESULT=child-done" && screen | grep -qx "EXIT=0" &&
        ! screen | grep -qF "未完成"
    check "while a child owns the console, Ctrl+C is the child's and the run waits on"

    start_at 120 24 "true" "$entry" menu
    wait_box "Esc 取消  1/2" && keys C-c
    wait_for "EXIT=" 10 && screen | grep -qF "未完成：已取消，未完成本次配置" && screen | grep -qx "EXIT=1" &&
        screen | grep -qE '^MODES=([0-9]+)/\1$'
    check "Ctrl+C during a menu ends the run as a cancellation with the console restored"

    start_at 120 24 "true" "$entry" throw
    wait_for "EXIT=" 20 && screen | grep -qF "未完成：程序内部错误" && screen | grep -qx "EXIT=1" &&
        screen | grep -qE '^MODES=([0-9]+)/\1$'
    check "an exception ends the run with 程序内部错误 and status 1, the console restored"
else
    tap_missing "Ctrl+C at the entry" "$entry (build the windows preset)"
fi

# The console seam's Windows tests that need a console: here they have one.
tests_exe=$KCS_BUILD_WINDOWS/tests/windows_tests.exe
if [[ -f $tests_exe ]]; then
    start_at 150 40 "true" "$tests_exe" --gtest_color=no '--gtest_filter=Win32Console.*'
    wait_for "EXIT=" 60 && screen | grep -qE '^\[  PASSED  \] [0-9]+ tests?\.$' && ! screen | grep -qE 'SKIPPED|FAILED' &&
        screen | grep -qx "EXIT=0"
    check "the console seam's tests pass on a real console, none skipped"
else
    tap_missing "the console seam's tests on a real console" "$tests_exe (build the windows preset)"
fi

finish
