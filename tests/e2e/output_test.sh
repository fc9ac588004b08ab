#!/usr/bin/env bash
# Styled output on a real console: the demo runs under Wine inside tmux, and the
# screen is read back with capture-pane.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh
wine_run=$KCS_WINE_RUN
demo=$KCS_BUILD_WINDOWS/tools/ui_demo.exe
tmp=$(mktemp -d)
shown=0
sock=""
tap_at_exit 'rm -rf "$tmp"'
tap_at_exit '[ -n "$sock" ] && tmux -L "$sock" kill-server >/dev/null 2>&1'

# show COLUMNS COMMAND: runs COMMAND in a fresh tmux window; waits for the demo's last
# line; leaves the plain screen in $tmp/screen and the styled one in $tmp/styled.
show() {
  local cols=$1 cmd=$2
  # A server of its own per run: reusing one right after killing it races.
  [ -n "$sock" ] && tmux -L "$sock" kill-server >/dev/null 2>&1
  shown=$((shown + 1))
  sock="kcs-output-$$-$shown"
  tmux -L "$sock" new-session -d -x "$cols" -y 60 "$cmd; sleep 60"
  for _ in $(seq 1 100); do
    tmux -L "$sock" capture-pane -p >"$tmp/screen" 2>/dev/null
    grep -q 'END width=' "$tmp/screen" && break
    sleep 0.2
  done
  tmux -L "$sock" capture-pane -p -e >"$tmp/styled"
}

if [ ! -f "$demo" ]; then
  tap_missing "demo is built" "$demo (build the windows preset)"
  tap_end
fi
if ! command -v tmux >/dev/null; then
  tap_missing "styled output on a real console" "tmux (scripts/bootstrap installs it)"
  tap_end
fi

show 100 "env -u NO_COLOR TERM=xterm-256color '$wine_run' '$demo'"
if grep -q '几步完成安装，随后即可在终端使用 Codex。' "$tmp/screen" && grep -q '✓  Codex CLI 0.158.0 已就绪' "$tmp/screen" &&
   grep -q 'END width=88 color=on' "$tmp/screen"; then
  tap_ok "Chinese text reaches a 100-column console, width capped at 88"
else
  tap_not_ok "Chinese text reaches a 100-column console, width capped at 88" "$(head -n 12 "$tmp/screen")"
fi
# The green tick line and the cyan heading carry their colours on the screen.
if grep -q $'\x1b\\[[0-9;]*32m✓' "$tmp/styled" && grep -q $'36m安装 Codex CLI' "$tmp/styled"; then
  tap_ok "status and heading colours show on the console"
else
  tap_not_ok "status and heading colours show on the console" "$(grep -a '✓' "$tmp/styled" | cat -v | head -n 3)"
fi

show 100 "NO_COLOR= '$wine_run' '$demo'"
if grep -q 'END width=88 color=off' "$tmp/screen" && ! grep -q $'\x1b\\[[0-9;]*3[0-9]m' "$tmp/styled"; then
  tap_ok "NO_COLOR set to the empty string turns colour off"
else
  tap_not_ok "NO_COLOR set to the empty string turns colour off" "$(tail -n 3 "$tmp/screen")"
fi

show 44 "TERM=dumb '$wine_run' '$demo'"
if grep -q 'END width=43 color=off' "$tmp/screen"; then
  tap_ok "TERM=dumb: no colour, width still from the console"
else
  tap_not_ok "TERM=dumb: no colour, width still from the console" "$(grep END "$tmp/screen")"
fi

# Output redirected to a file while a console is there: the text goes to the console.
show 80 "'$wine_run' '$demo' </dev/null >'$tmp/redirected'"
if grep -q 'END width=79' "$tmp/screen" && [ ! -s "$tmp/redirected" ]; then
  tap_ok "redirected output still goes to the console"
else
  tap_not_ok "redirected output still goes to the console" "file has $(wc -c <"$tmp/redirected") bytes"
fi

# No console at all (run outside tmux, both ends redirected): plain text, width 78.
"$wine_run" "$demo" </dev/null >"$tmp/plain" 2>&1
if grep -q 'END width=78 color=off' "$tmp/plain" && ! grep -q $'\x1b' "$tmp/plain" &&
   grep -q '  ✓  Codex CLI 0.158.0 已就绪' "$tmp/plain"; then
  tap_ok "without a console: UTF-8 bytes, no colour, width 78"
else
  tap_not_ok "without a console: UTF-8 bytes, no colour, width 78" "$(tail -n 2 "$tmp/plain")"
fi

tap_end
