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
    tmx kill-session -t demo 2>/dev/null
    tmx new-session -d -s demo -x 200 -y 50 \
        "env -u NO_COLOR $(printf '%q ' "$wine_run" "$demo" "$@"); echo \"EXIT=\$?\"; exec sleep 600"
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

finish
