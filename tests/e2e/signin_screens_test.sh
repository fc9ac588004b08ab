#!/usr/bin/env bash
# The two sign-in screens on a real terminal: signin_demo.exe runs the browser code panel
# or the App scan wait under Wine inside tmux, with a scripted authorization in place of
# the service. Keys go in with send-keys; approvals, clicks and window-size changes go in
# as files in a control folder (see the demo's header); the screen comes back with
# capture-pane.
#
# Wine's console under tmux turns neither mouse reports nor terminal resizes into console
# input records, so the demo writes the click records into its own console input, and
# resizes its console window after tmux has resized the terminal, as a Windows console
# does by itself. Everything is drawn with NO_COLOR set: Wine's console keeps escape
# sequences in its grid of cells, where colour codes would make lines wrap early.
#
# Prints TAP lines; exits non-zero when a case failed. Run from the repository root (./test
# sets KCS_BUILD_WINDOWS and KCS_WINE_RUN).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

wine_run=$KCS_WINE_RUN
demo=$KCS_BUILD_WINDOWS/tools/signin_demo.exe
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

if ! command -v tmux >/dev/null; then
    tap_missing "sign-in screens on a real terminal" "tmux (scripts/bootstrap installs it)"
    tap_end
fi
if [[ ! -f $demo ]]; then
    tap_missing "sign-in screens on a real terminal" "$demo (build the windows preset)"
    tap_end
fi

# Windows paths of Linux files, through Wine's Z: drive.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

ctl=$TAP_DIR/control
wctl=$(winpath "$ctl")
wdemo=$(winpath "$(readlink -f -- "$demo")")
clip_file=$ctl/clip.txt
# The clipboard program: the demo itself, writing down what it was given.
recording_clip=(--clip "$wdemo" clip-record "$wctl\\clip.txt")
# A clipboard program that is not there.
missing_clip=(--clip 'C:\no-such-folder\clip.exe')

# A tmux server of our own, so that other suites' sessions and ours never meet.
sock="kcs-signin-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
tap_at_exit 'tmx kill-server 2>/dev/null'

# start COLUMNS ROWS SCREEN ARGS...: the demo in a fresh window of that size, after three
# lines of its own ("before-1" ...), with an empty control folder. The new session comes
# first: a server left without sessions exits, and a session started then fails.
start() {
    local cols=$1 rows=$2
    shift 2
    rm -rf -- "$ctl"
    mkdir -p -- "$ctl"
    tmx new-session -d -s next -x "$cols" -y "$rows" \
        "NO_COLOR=1 $(printf '%q ' "$wine_run" "$demo" "$@" --before 3 --control "$wctl"); echo \"EXIT=\$?\"; exec sleep 600"
    tmx kill-session -t =demo 2>/dev/null
    tmx rename-session -t =next demo
}
screen() { tmx capture-pane -p -t demo; }
# row N: line N of the screen (from 1).
row() { screen | sed -n "${1}p"; }
keys() { tmx send-keys -t demo "$@"; }
# wait_for TEXT [SECONDS]: polls the screen until TEXT shows; false on timeout.
wait_for() {
    local text=$1 limit=${2:-20} i
    for ((i = 0; i < limit * 5; i++)); do
        screen | grep -qF -- "$text" && return 0
        sleep 0.2
    done
    return 1
}
# status NAME: a counter from the demo's status file (starts, polls, hint, code, copies).
status() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" "$ctl/status" 2>/dev/null; }
# wait_status NAME MIN: polls until the counter reaches MIN.
wait_status() {
    local i v
    for ((i = 0; i < 100; i++)); do
        v=$(status "$1")
        [[ -n $v ]] && ((v >= $2)) && return 0
        sleep 0.2
    done
    return 1
}
# act FILE [CONTENT]: hands the demo an instruction.
act() { printf '%s' "${2:-}" >"$ctl/$1.tmp" && mv -f -- "$ctl/$1.tmp" "$ctl/$1"; }
# acted FILE: waits until the demo has taken the instruction up.
acted() {
    local i
    for ((i = 0; i < 100; i++)); do
        [[ ! -e $ctl/$1 ]] && return 0
        sleep 0.1
    done
    return 1
}
# resize COLUMNS ROWS: the terminal, then the console in it.
resize() {
    tmx resize-window -t demo -x "$1" -y "$2"
    act resize "$1 $2"
    acted resize
}
copies_recorded() { [[ -f $clip_file ]] && grep -c . "$clip_file" || echo 0; }
# wait_recorded N: the demo counts a copy when it starts the clipboard program, which
# writes its line a moment later; polls until N lines are there (false on timeout).
wait_recorded() {
    local i
    for ((i = 0; i < 100; i++)); do
        (($(copies_recorded) >= $1)) && return 0
        sleep 0.1
    done
    return 1
}

# Assertions; each records a failure with the screen.
see() { screen | grep -qF -- "$1" || fail "not on screen: $1" "$(screen)"; }
not_see() { ! screen | grep -qF -- "$1" || fail "on screen: $1" "$(screen)"; }
row_is() { [[ $(row "$1") == "$2" ]] || fail "row $1: got '$(row "$1")', expected '$2'" "$(screen)"; }
# The three lines printed before the screen are back on the normal screen, the program
# has ended, and both console modes are what they were before it.
normal_screen_back() {
    wait_for "EXIT=" 20 || fail "the demo did not end" "$(screen)"
    [[ $(screen | head -n 3) == $'before-1\nbefore-2\nbefore-3' ]] || fail "the lines before are not back" "$(screen)"
    screen | grep -qE '^MODES=([0-9]+)/\1 ([0-9]+)/\2$' || fail "console modes not restored" "$(screen)"
}
alternate_screen_shows() {
    ! screen | grep -qx "before-1" || fail "the lines before show through" "$(screen)"
}

# --- the browser code panel ------------------------------------------------------------

start 80 24 panel --start-ms 1500 "${recording_clip[@]}"
# The first start of Wine in a fresh prefix is slow; later ones are quick.
if ! wait_for "正在准备主站登录…" 90; then
    tap_not_ok "the demo starts under Wine" "$(screen)"
    tap_end
fi

case_preparing() {
    row_is 2 "  正在准备主站登录…"
    not_see "[复制验证码]"
    alternate_screen_shows
}
check "panel: 正在准备主站登录… shows until the code comes, on the alternate screen" case_preparing

case_layout() {
    wait_for "[复制验证码]" || fail "no code" "$(screen)"
    row_is 1 ""
    row_is 2 "  Kestrune 主站验证码"
    row_is 4 "  K7QX2MRP   [复制验证码]"
    row_is 6 ""
    row_is 7 "  C 复制 · O 打开浏览器 · Esc 取消"
    row_is 9 "  https://www.kestrune.test/tool-connect?request=yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7"
    row_is 10 "f4OHi4-Tl5uc"
    alternate_screen_shows
}
check "panel: title, code with its button, key hint and page on their rows" case_layout

case_upper_c() {
    keys C
    sleep 1
    [[ $(status copies) == 0 ]] || fail "copies: $(status copies)"
    [[ ! -e $clip_file ]] || fail "the clipboard program ran"
    row_is 6 ""
}
check "panel: upper-case C copies nothing" case_upper_c

case_c() {
    keys c
    wait_for "验证码已复制" || fail "no feedback" "$(screen)"
    row_is 6 "  验证码已复制"
    [[ $(cat "$clip_file") == "K7QX2MRP" ]] || fail "the clipboard got: $(cat "$clip_file" 2>&1)"
    [[ $(status copies) == 1 ]] || fail "copies: $(status copies)"
}
check "panel: c copies the code through the clipboard program" case_c

case_enter() {
    keys Enter
    wait_status copies 2 || fail "copies: $(status copies)"
    wait_recorded 2
    [[ $(copies_recorded) == 2 ]] || fail "the clipboard program ran $(copies_recorded) times"
}
check "panel: Enter copies too" case_enter

case_click() {
    act click "2 3"
    wait_status copies 3 || fail "a click on the code's first cell: copies $(status copies)"
    act click "24 3"
    wait_status copies 4 || fail "a click on the button's last cell: copies $(status copies)"
    wait_recorded 4
    [[ $(copies_recorded) == 4 ]] || fail "the clipboard program ran $(copies_recorded) times"
}
check "panel: a click on the code line copies, from the code's first cell to the button's last" case_click

case_click_beside() {
    act click "25 3" && acted click
    act click "1 3" && acted click
    act click "5 2" && acted click
    act click "5 4" && acted click
    sleep 1
    [[ $(status copies) == 4 ]] || fail "copies: $(status copies)"
}
check "panel: clicks beside the code line copy nothing" case_click_beside

case_approved() {
    act approve
    wait_for "RESULT=" || fail "no result" "$(screen)"
    see "RESULT=tok_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5ucyMnKy8zNzs"
    see "STARTS=1 "
    see "BROWSER=1 https://www.kestrune.test/tool-connect?request="
    see "EXIT=0"
    normal_screen_back
    not_see "Kestrune 主站验证码"
}
check "panel: the approval ends it with the token; the page was opened once; normal screen and modes back" case_approved

case_esc() {
    start 80 24 panel --start-ms 100 "${recording_clip[@]}"
    wait_for "[复制验证码]" 30 || fail "no code" "$(screen)"
    keys Escape
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已取消授权"
    normal_screen_back
    not_see "[复制验证码]"
}
check "panel: Esc cancels with 已取消授权 and the normal screen returns" case_esc

# Ctrl+C: on a Windows console, with processed input off, it arrives as a key, which the
# unit tests press. Wine's console still sends it as an event, which cancels the run (as
# the setup program's handler does): the panel must end all the same, with the console
# restored.
case_ctrl_c() {
    start 80 24 panel --start-ms 100 "${recording_clip[@]}"
    wait_for "[复制验证码]" 30 || fail "no code" "$(screen)"
    keys C-c
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已取消，未完成本次配置"
    normal_screen_back
}
check "panel: Ctrl+C (an event under Wine) ends it as the run's cancellation, console restored" case_ctrl_c

case_refused() {
    start 80 24 panel --start-ms 100 "${recording_clip[@]}"
    wait_for "[复制验证码]" 30 || fail "no code" "$(screen)"
    act refuse
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已拒绝授权"
    normal_screen_back
}
check "panel: a refusal ends it with 已拒绝授权 and the normal screen returns" case_refused

case_no_clipboard() {
    start 80 24 panel --start-ms 100 "${missing_clip[@]}"
    wait_for "[复制验证码]" 30 || fail "no code" "$(screen)"
    keys c
    wait_for "剪贴板不可用" || fail "no feedback" "$(screen)"
    row_is 6 "  剪贴板不可用，请用终端的文本选择功能复制。"
    row_is 7 "  C 复制 · O 打开浏览器 · Esc 取消"
    local polls
    polls=$(status polls)
    sleep 1.5
    (($(status polls) > polls + 5)) || fail "the wait stopped: polls $polls, then $(status polls)"
    not_see "EXIT="
    act approve
    wait_for "RESULT=" || fail "no result" "$(screen)"
    see "COPIES=1 COPIED=0"
    normal_screen_back
}
check "panel: without a clipboard program the line shows and the wait goes on to the approval" case_no_clipboard

# The same rows whatever the width: at 40 columns only the page wraps.
for cols in 40 120; do
    case_width() {
        start "$cols" 24 panel --start-ms 100 "${recording_clip[@]}"
        wait_for "[复制验证码]" 30 || fail "no code" "$(screen)"
        keys c
        wait_for "验证码已复制" || fail "no feedback" "$(screen)"
        row_is 2 "  Kestrune 主站验证码"
        row_is 4 "  K7QX2MRP   [复制验证码]"
        row_is 6 "  验证码已复制"
        row_is 7 "  C 复制 · O 打开浏览器 · Esc 取消"
        local url="  https://www.kestrune.test/tool-connect?request=yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc"
        [[ $(screen | sed -n '9,12p' | tr -d '\n') == "$url"* ]] || fail "page: $(screen | sed -n '9,12p')"
        act click "10 3"
        wait_status copies 2 || fail "the click: copies $(status copies)"
        keys Escape
        wait_for "ERROR=已取消授权" || fail "no end" "$(screen)"
        normal_screen_back
    }
    check "panel at $cols columns: the same rows, the click on the code line copies" case_width
done

# --- the App scan wait -----------------------------------------------------------------

# The code on the screen, read back by an independent decoder.
decode_screen() {
    screen | sed -n '2,24p' >"$TAP_DIR/lines"
    "$PYTHON" - "$TAP_DIR/lines" "$TAP_DIR/frame" <<'PY' || return 1
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
rows = text.removesuffix("\n").split("\n")
# The drawing is 45 cells wide; the terminal drops the light cells at the end of a line.
out = "".join("\x1b[30;107m" + r.ljust(45) + "\x1b[0m\n" for r in rows)
open(sys.argv[2], "wb").write(out.encode("utf-8"))
PY
    "$PYTHON" tests/toolauth/frame_to_pbm.py "$TAP_DIR/frame" "$TAP_DIR/code.pbm" || return 1
    zbarimg --nodbus --raw -q "$TAP_DIR/code.pbm"
}

start 40 30 scan --start-ms 500

case_narrow() {
    wait_for "放大窗口后即可扫码  ·  Esc 返回" 30 || fail "no hint" "$(screen)"
    wait_status hint 1 || fail "hint drawings: $(status hint)"
    [[ $(status code) == 0 ]] || fail "the code was drawn: $(status code)"
    not_see "▀"
    alternate_screen_shows
}
check "scan at 40 columns: 放大窗口后即可扫码 and no code" case_narrow

case_widen() {
    local polls before
    polls=$(status polls)
    resize 80 30
    wait_for "用 Kestrune App 扫码确认登录  ·  Esc 返回" || fail "no code" "$(screen)"
    wait_status code 1 || fail "code drawings: $(status code)"
    row_is 1 "用 Kestrune App 扫码确认登录  ·  Esc 返回"
    (($(screen | sed -n '2,24p' | grep -c '[▀▄█]') >= 19)) || fail "the code is not whole" "$(screen)"
    before=$(status polls)
    sleep 1
    [[ $(status starts) == 1 ]] || fail "authorizations started: $(status starts)"
    (($(status polls) > before && before >= polls)) || fail "the polling did not go on: $polls, $before, $(status polls)"
}
check "scan: widening the window to 80 columns draws the code; the polling goes on, never restarted" case_widen

case_decodes() {
    local got
    command -v zbarimg >/dev/null || fail "zbarimg is not installed (Debian's zbar-tools)"
    got=$(decode_screen) || fail "the code on screen does not decode" "$(screen)"
    [[ $got == "https://www.kestrune.test/auth/qr/tool/yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc" ]] ||
        fail "decoded: $got"
}
check "scan: the code on the screen reads back as the scan request's address" case_decodes

case_idle() {
    local hint code
    hint=$(status hint) code=$(status code)
    sleep 1.5
    [[ $(status hint) == "$hint" && $(status code) == "$code" ]] ||
        fail "drawn again without a cause: hint $hint→$(status hint), code $code→$(status code)"
}
check "scan: nothing is drawn again while the window keeps its size" case_idle

case_wider() {
    local code
    code=$(status code)
    resize 120 40
    wait_status code $((code + 1)) || fail "code drawings: $code, then $(status code)"
    row_is 1 "用 Kestrune App 扫码确认登录  ·  Esc 返回"
    [[ $(status starts) == 1 ]] || fail "authorizations started: $(status starts)"
}
check "scan: widening to 120 columns draws it again, still the same authorization" case_wider

case_narrow_again() {
    local hint
    hint=$(status hint)
    resize 40 30
    wait_status hint $((hint + 1)) || fail "hint drawings: $hint, then $(status hint)"
    wait_for "放大窗口后即可扫码  ·  Esc 返回" || fail "no hint" "$(screen)"
    not_see "▀"
    [[ $(status starts) == 1 ]] || fail "authorizations started: $(status starts)"
}
check "scan: narrowing to 40 columns brings the hint back" case_narrow_again

case_scan_esc() {
    keys Escape
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已取消扫码登录"
    see "STARTS=1 "
    normal_screen_back
    not_see "放大窗口后即可扫码"
}
check "scan: Esc leaves with 已取消扫码登录; the normal screen and both console modes return" case_scan_esc

case_scan_esc_preparing() {
    start 80 30 scan --start-ms 20000
    wait_for "正在准备扫码登录…  Esc 返回" 30 || fail "no waiting text" "$(screen)"
    alternate_screen_shows
    keys Escape
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已取消扫码登录"
    see "STARTS=1 POLLS=0"
    normal_screen_back
}
check "scan: Esc while 正在准备扫码登录… shows leaves at once" case_scan_esc_preparing

case_scan_ctrl_c() {
    start 80 30 scan --start-ms 100
    wait_for "用 Kestrune App 扫码确认登录" 30 || fail "no code" "$(screen)"
    keys C-c
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=已取消，未完成本次配置"
    normal_screen_back
}
check "scan: Ctrl+C (an event under Wine) ends it as the run's cancellation, console restored" case_scan_ctrl_c

case_scan_approved() {
    start 80 30 scan --start-ms 100
    wait_for "用 Kestrune App 扫码确认登录" 30 || fail "no code" "$(screen)"
    act approve
    wait_for "RESULT=" || fail "no result" "$(screen)"
    see "RESULT=tok_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5ucyMnKy8zNzs"
    see "EXIT=0"
    normal_screen_back
}
check "scan: the confirmation in the App returns the token on the normal screen" case_scan_approved

case_scan_expired() {
    start 120 40 scan --start-ms 100
    wait_for "用 Kestrune App 扫码确认登录" 30 || fail "no code" "$(screen)"
    act expire
    wait_for "ERROR=" || fail "no end" "$(screen)"
    see "ERROR=授权已过期或已使用，请重新发起"
    normal_screen_back
}
check "scan: a request that expires while the code shows ends with its error" case_scan_expired

# --- the App scan wait with the real client, against the stand-in service --------------

# --- what the waits say while they wait ---------------------------------------------------

# left_of TEXT: the time left ("4:32") that the status line after TEXT shows now.
left_of() { screen | grep -oE -- "$1  ·  剩余 [0-9]+:[0-9]{2}" | tail -n 1 | sed 's/.*剩余 //'; }
secs() { echo $((10#${1%%:*} * 60 + 10#${1#*:})); }
# counts_down TEXT: two captures of the status line after TEXT, the second taken once the
# line has changed; the request lives 300 seconds, so the first shows at most 5:00.
counts_down() {
    local first second i
    wait_for "$1  ·  剩余 " 30 || { fail "no status line: $1" "$(screen)"; return 1; }
    first=$(left_of "$1")
    screen >"$TAP_DIR/first.txt"
    for ((i = 0; i < 50; i++)); do
        second=$(left_of "$1")
        [[ -n $second && $second != "$first" ]] && break
        sleep 0.2
    done
    screen >"$TAP_DIR/second.txt"
    [[ -n $first && -n $second ]] || { fail "no time left shown: '$first' '$second'" "$(screen)"; return 1; }
    (($(secs "$first") <= 300 && $(secs "$first") > 240)) || fail "first capture: $first"
    (($(secs "$second") < $(secs "$first"))) || fail "not counting down: $first then $second" "$(screen)"
}

for cols in 60 120; do
    case_panel_counts_down() {
        start "$cols" 30 panel --start-ms 100 --expires-in 300 "${recording_clip[@]}"
        counts_down "等待在浏览器中确认" || return 1
        # Under everything the panel showed before, its rows unmoved.
        row_is 4 "  K7QX2MRP   [复制验证码]"
        row_is 7 "  C 复制 · O 打开浏览器 · Esc 取消"
        screen | grep -qxE "  等待在浏览器中确认  ·  剩余 [0-9]:[0-9]{2}" || fail "status line" "$(screen)"
        keys Escape
        wait_for "ERROR=已取消授权" || fail "no end" "$(screen)"
        normal_screen_back
    }
    check "panel at $cols columns: 等待在浏览器中确认 and the request's time left, counting down" case_panel_counts_down

    # Wine's console keeps the screen's opening sequences (alternate screen, hidden cursor,
    # home, clear: 20 characters) in the cells of the first row, the QR screen's title
    # row, so at 60 columns the title wraps there, as no Windows console would; the QR
    # screen is looked at 64 columns wide instead.
    case_scan_counts_down() {
        start "$((cols == 60 ? 64 : cols))" 30 scan --start-ms 100 --expires-in 300
        counts_down "等待 App 扫码确认" || return 1
        see "用 Kestrune App 扫码确认登录  ·  Esc 返回"
        # The line right under the code (23 lines under the title).
        [[ $(row 25) =~ ^等待\ App\ 扫码确认\ \ ·\ \ 剩余\ [0-9]:[0-9]{2}$ ]] || fail "row 25: $(row 25)" "$(screen)"
        keys Escape
        wait_for "ERROR=已取消扫码登录" || fail "no end" "$(screen)"
        normal_screen_back
    }
    check "scan at $((cols == 60 ? 64 : cols)) columns: 等待 App 扫码确认 under the code, counting down" case_scan_counts_down

    case_phone_counts_down() {
        start "$cols" 30 phone --start-ms 100 --expires-in 300
        counts_down "等待手机确认" || return 1
        see "请打开 Kestrune App「首页 → 待确认登录」"
        see "K7QX2MRP"
        screen | grep -qE "等待手机确认  ·  剩余 [0-9]:[0-9]{2}  ·  Esc 返回" || fail "status line" "$(screen)"
        keys Escape
        wait_for "ERROR=已取消授权" || fail "no end" "$(screen)"
        # Drawn in place: the notice stays in the transcript, the status line goes, and
        # nothing is drawn twice.
        expect_eq "notices on screen" "$(screen | grep -c '待确认登录')" 1
        not_see "剩余"
        normal_screen_back
    }
    check "phone wait at $cols columns: the notice, then 等待手机确认 counting down; Esc leaves with 已取消授权" \
        case_phone_counts_down
done

case_phone_approved() {
    start 60 30 phone --start-ms 100 --expires-in 300 --approve-after 1500
    wait_for "RESULT=" 30 || fail "no result" "$(screen)"
    see "RESULT=tok_"
    not_see "剩余"
}
check "phone wait: the App's confirmation ends it with the token" case_phone_approved

. tests/standin/lib.sh
# Started here, outside the case: a server started inside one would hold the case's
# captured output open.
service_missing=$(standin_missing) || { service_missing=""; start_server; }

# Authorization starts the service saw.
service_starts() {
    curl -sS "$CONTROL/log" | "$PYTHON" -c '
import json, sys
print(sum(1 for e in json.load(sys.stdin) if e["path"] == "/api/v1/tools/auth/start"))'
}

case_scan_service() {
    local id got
    [[ -z $service_missing ]] || { fail "$service_missing"; return 1; }
    start 40 30 scan --service "$HTTPS_PORT" "$(winpath "$CA")"
    wait_for "放大窗口后即可扫码  ·  Esc 返回" 60 || fail "no hint" "$(screen)"
    expect_eq "starts after the first drawing" "$(service_starts)" 1
    resize 80 30
    wait_for "用 Kestrune App 扫码确认登录  ·  Esc 返回" || fail "no code after widening" "$(screen)"
    wait_status code 1 || fail "code drawings: $(status code)"
    expect_eq "starts after the window change" "$(service_starts)" 1
    id=$(json_get "$(curl -sS "$CONTROL/requests")" 'd[0]["request_id"]')
    got=$(decode_screen) || fail "the code on screen does not decode" "$(screen)"
    expect_eq "the address in the code" "$got" "$SITE_ORIGIN/auth/qr/tool/$id"
    # The App confirms on the scan page.
    https -o /dev/null -X POST --data "decision=approve" "$SITE_ORIGIN/auth/qr/tool/$id" ||
        fail "the scan page did not take the approval"
    wait_for "RESULT=" 30 || fail "no result" "$(screen)"
    see "EXIT=0"
    normal_screen_back
    expect_eq "starts in all" "$(service_starts)" 1
}
check "scan with the service: one start through the window change; the code reads back as the request's page; the App's approval ends it" case_scan_service

tap_end
