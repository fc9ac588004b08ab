#!/usr/bin/env bash
# The whole setup wizard as a user meets it: the stand-in build of the program under Wine
# in a real terminal (tmux), against the stand-in service in a private network namespace.
# A first run from nothing to a running Codex with the browser sign-in, at 60 and at 120
# columns (the second for a Windows user whose name is Chinese, under code page 936); the
# saved launcher; a second run that starts the saved setup and rewrites nothing; an
# upgrade of the managed runtime; and Esc in every menu.
#
# The browser: the program opens the sign-in page through Windows (rundll32
# url.dll,FileProtocolHandler), which under Wine ends in winebrowser; the suite's own Wine
# prefix names tests/e2e/journey_browser.sh as the browser, which loads the page and
# submits its form with the code the test read off the wizard's screen.
#
# Screens are compared with golden files under tests/data/golden (volatile parts such as
# request ids, codes, times and speeds replaced first); KCS_UPDATE_GOLDEN set rewrites them.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tests/lib/tap.sh
. tests/e2e/wizard_lib.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-journey.XXXXXX")
# KCS_KEEP_WORK=1 keeps the scratch folder (screens, stand-in logs) for a look afterwards.
[[ ${KCS_KEEP_WORK:-} == 1 ]] || tap_at_exit "rm -rf -- '$WORK'"
wl_init
GOLDEN=$KCS_REPO/tests/data/golden
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

export KCS_NETNS_WINEPREFIX=$KCS_REPO/build/wineprefix-journey
DRIVE_C=$KCS_NETNS_WINEPREFIX/drive_c
# Two Windows users of this suite's own, in the prefix's users folder: the program finds
# its data root through their folders (USERPROFILE, APPDATA, LOCALAPPDATA), as on Windows.
USER_A=dev
USER_B="张 三"
ROOT_A_WIN='C:\users\dev\Kestrune Data'             # given by KESTRUNE_CODEX_ORVIK_ROOT
ROOT_B_WIN="C:\\users\\$USER_B\\AppData\\Roaming\\KestruneCodexOrvik"   # the default place
ROOT_A=$DRIVE_C/users/$USER_A/"Kestrune Data"
ROOT_B=$DRIVE_C/users/$USER_B/AppData/Roaming/KestruneCodexOrvik
BROWSER=$WORK/browser

# No saved setup may be found anywhere in the prefix: one in a usual place would win over
# the data roots given here.
clear_saved_setups() {
    local users=$DRIVE_C/users
    rm -rf -- "$users/${USER_A:?}" "$users/${USER_B:?}"
    [[ -d $users ]] || return 0
    find "$users" -maxdepth 6 -type d \( -name KestruneCodexOrvik -o -name .KestruneCodexOrvik \) -prune \
        -exec rm -rf -- {} + 2>/dev/null || true
}
[[ ${KCS_KEEP_WORK:-} == 1 ]] || tap_at_exit 'rm -rf -- "$DRIVE_C/users/$USER_A" "$DRIVE_C/users/$USER_B"'

if [[ ! -f $WL_EXE ]]; then
    tap_missing "the wizard journey" "$WL_EXE (build the windows preset)"
    tap_end
fi
if ! command -v tmux >/dev/null; then
    tap_missing "the wizard journey" "tmux (scripts/bootstrap installs it)"
    tap_end
fi
if ! unshare -rn true 2>/dev/null || ! command -v nsenter >/dev/null; then
    tap_skip "the wizard journey" "cannot make or enter network namespaces here (needs root)"
    tap_end
fi
[[ -f /usr/share/i18n/locales/zh_CN ]] || {
    tap_missing "the wizard journey" "/usr/share/i18n/locales/zh_CN (Debian package locales)"
    tap_end
}
# Code page 936 for Wine comes from a Chinese locale; a private one, made from the
# system's locale sources (as tests/launch/launcher_codepage_test.sh does).
mkdir -p -- "$WORK/locales"
localedef -i zh_CN -f UTF-8 "$WORK/locales/zh_CN.UTF-8" >"$WORK/localedef.log" 2>&1 ||
    tap_bail "localedef failed: $(tail -n 3 "$WORK/localedef.log")"
LOCALE_DEFAULT=(LC_ALL=C.UTF-8)
LOCALE_936=(LOCPATH="$WORK/locales" LC_ALL=zh_CN.UTF-8)

# --- one-time preparation --------------------------------------------------------------

# The browser Wine hands web pages to: ours, with the folder it reports into. Wine 8's
# winebrowser reads "Browsers" as a comma-separated list of command lines (each split like
# a Windows command line, the address added as the last argument) and runs the first that
# starts; "Mailers" is for mailto: links and stays as it is.
prepare_prefix() {
    clear_saved_setups
    mkdir -p -- "$BROWSER"
    printf '%s\n' "$KCS_BUILD_STANDIN/data/ca.pem" >"$BROWSER/ca"
    local value
    value="\"$KCS_REPO/tests/e2e/journey_browser.sh\" \"$BROWSER\""
    "$WL_NETNS_RUN" -- "$KCS_WINE_RUN" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ \
        /d "$value" /f </dev/null >"$WORK/reg.out" 2>&1 || { cat "$WORK/reg.out"; return 1; }
    "$WL_NETNS_RUN" -- "$KCS_WINE_RUN" reg query 'HKCU\Software\Wine\WineBrowser' /v Browsers \
        </dev/null >"$WORK/reg.out" 2>&1
    grep -qF "$BROWSER" "$WORK/reg.out" || { cat "$WORK/reg.out"; return 1; }
}
prepare_prefix >"$WORK/prepare.log" 2>&1 || tap_bail "preparing the Wine prefix failed: $(tail -n 5 "$WORK/prepare.log")"

# --- helpers ---------------------------------------------------------------------------

# session STATE USER CODEPAGE [ROOT] -- COMMAND-LINE: a command script that sets the user's
# folders as a Windows session has them, then runs COMMAND-LINE and ends with its status.
# Written in the console's code page (936 or 437), the one the command interpreter reads.
session() {
    local state=$1 user=$2 cp=$3 root=${4:-} line home
    shift 4
    [[ ${1:-} == -- ]] && shift
    line=$1
    home="C:\\users\\$user"
    mkdir -p -- "$state" "$DRIVE_C/users/$user/AppData/Local/Temp" "$DRIVE_C/users/$user/AppData/Roaming"
    {
        printf '@echo off\r\n'
        printf 'set "USERPROFILE=%s"\r\n' "$home"
        printf 'set "APPDATA=%s\\AppData\\Roaming"\r\n' "$home"
        printf 'set "LOCALAPPDATA=%s\\AppData\\Local"\r\n' "$home"
        printf 'set "TMP=%s\\AppData\\Local\\Temp"\r\n' "$home"
        printf 'set "TEMP=%s\\AppData\\Local\\Temp"\r\n' "$home"
        [[ -n $root ]] && printf 'set "KESTRUNE_CODEX_ORVIK_ROOT=%s"\r\n' "$root"
        printf '%s\r\n' "$line"
        printf 'exit /b %%errorlevel%%\r\n'
    } | if [[ $cp == 936 ]]; then iconv -f UTF-8 -t GBK; else cat; fi >"$state/session.cmd"
}

# run_session STATE COLS LOCALE-VARS... : the session script of STATE in a new pane.
run_session() {
    local state=$1 cols=$2
    shift 2
    wl_start "$state" "$cols" 40 "$@" NO_COLOR=1 KCS_NETNS_WINEPREFIX="$KCS_NETNS_WINEPREFIX" -- \
        "$KCS_WINE_RUN" 'C:\windows\system32\cmd.exe' /c "$(wl_winpath "$state/session.cmd")"
}

reset_browser() {
    rm -f -- "$BROWSER/urls" "$BROWSER/page.html" "$BROWSER/result.html" "$BROWSER/code" "$BROWSER/log"
}

# ended SECONDS: waits for the run to end and prints its exit status; the terminal then
# gets a moment to take in the last output before the transcript is read.
ended() {
    local rc
    rc=$(wl_wait_end "$1") || { fail "the run did not end" "$(wl_screen)"; return 1; }
    sleep 0.5
    echo "$rc"
}

# shot STATE NAME [TEXT]: keeps the current screen (or TEXT) as step NAME of the run.
shot() {
    local dir=$1/screens
    mkdir -p -- "$dir"
    local n
    n=$(find "$dir" -name '*.txt' | wc -l)
    if (($# > 2)); then printf '%s\n' "$3"; else wl_screen | wl_trim; fi >"$dir/$(printf '%02d' "$n")-$2.txt"
}

see() { wl_screen | grep -qF -- "$1" || fail "not on screen: $1" "$(wl_screen)"; }
# The transcript with the console's soft wraps joined: what a selection of it copies.
# Wine's console draws every row with a cursor move of its own, so the terminal never sees
# a soft wrap and tmux's -J joins nothing; a row the console filled to its last column (in
# characters, as Wine counts them; -J keeps the trailing spaces) is one it wrapped, and is
# joined with the next. Lines the program broke itself end short of the edge and stay.
joined() {
    local cols
    cols=$(wl_tmux display-message -p -t wizard '#{pane_width}')
    wl_tmux capture-pane -p -J -S - -E - -t wizard | COLS=$cols "$PYTHON" -c '
import os, sys
cols = int(os.environ["COLS"])
out, cur = [], ""
for row in sys.stdin.read().split("\n"):
    cur += row
    if len(row) < cols:
        out.append(cur.rstrip(" "))
        cur = ""
if cur:
    out.append(cur.rstrip(" "))
sys.stdout.write("\n".join(out))'
}
# path_whole LABEL PATH: in the joined transcript PATH follows LABEL unbroken, on the
# label's line or alone at the start of the next one (inside the summary box or not). A
# path that happened to end at the last column has the next row joined on: after the
# path comes the end of the row, a space or the box's border.
path_whole() {
    joined | LABEL=$1 P=$2 "$PYTHON" -c '
import os, re, sys
label, path = os.environ["LABEL"], os.environ["P"]
whole = re.escape(path) + r"(?=[ │]|$)"
rows = sys.stdin.read().split("\n")
ok = any(
    re.search(re.escape(label) + "(  )?" + whole, a)
    or (a.rstrip(" │").endswith(label) and re.match(r"[ │]*" + whole, b))
    for a, b in zip(rows, rows[1:] + [""]))
sys.exit(0 if ok else 1)' || fail "not whole after $1: $2" "$(joined | grep -A1 -F -- "$1")"
}
in_history() { wl_history | grep -qF -- "$1" || fail "not in the transcript: $1"; }
box_has() { wl_last_box | grep -qF -- "$1" || fail "not in the menu: $1" "$(wl_last_box)"; }

# wait_box TEXT NAME [SECONDS]: waits for a menu box showing TEXT; records it as NAME.
wait_box() {
    wl_wait_box "$1" "${3:-30}" && wl_wait_box "Esc 取消" 5 || { fail "no menu with: $1" "$(wl_screen)"; return 1; }
    sleep 0.3
    shot "$WL_STATE" "$2" "$(wl_last_box)"
}

# The stand-in's newest authorization request, one field ("request_id", "user_code"...).
newest_request() {
    wl_ctl GET /requests | "$PYTHON" -c 'import json,sys; r=json.load(sys.stdin); print(r[-1][sys.argv[1]] if r else "")' "$1"
}

# sign_in_by_browser: on the sign-in menu, chooses the browser; reads the code off the
# panel and "types" it on the page the browser was given; returns once the panel is gone.
sign_in_by_browser() {
    reset_browser
    wl_keys Enter
    wl_wait_for "[复制验证码]" 30 || { fail "no code panel" "$(wl_screen)"; return 1; }
    sleep 0.3
    shot "$WL_STATE" signin-panel
    local code id url
    code=$(wl_screen | sed -n 's/^  \([A-Z0-9]\{8\}\)   \[复制验证码\]$/\1/p')
    id=$(newest_request request_id)
    expect_eq "the code on the panel" "$code" "$(newest_request user_code)"
    # The browser the program opened got the page of this very request.
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s $BROWSER/urls ]] && break
        sleep 0.2
    done
    url=$(head -n 1 "$BROWSER/urls" 2>/dev/null)
    expect_eq "the page given to the browser" "$url" "https://www.kestrune.test/tool-connect?request=$id"
    expect_eq "pages opened" "$(grep -c . "$BROWSER/urls" 2>/dev/null)" 1
    wl_screen | tr -d '\n' | grep -qF "https://www.kestrune.test/tool-connect?request=$id" ||
        fail "the panel does not show the page" "$(wl_screen)"
    printf '%s\n' "$code" >"$BROWSER/code"
    for ((i = 0; i < 100; i++)); do
        [[ -s $BROWSER/result.html ]] && break
        sleep 0.2
    done
    grep -qF 'data-state="approved"' "$BROWSER/result.html" 2>/dev/null ||
        fail "the page did not approve: $(cat "$BROWSER/result.html" "$BROWSER/log" 2>&1)"
    # The program had registered its way back, so the page offers the link into it.
    grep -qF 'href="kestrune-codex-setup://return"' "$BROWSER/result.html" 2>/dev/null ||
        fail "the page offers no way back to the wizard"
}

# files_digest ROOT: every file of the saved setup with its content digest and mtime.
files_digest() {
    local root=$1
    (cd -- "$root" && find codex-home profiles launchers -type f -printf '%p %T@ ' -exec sha256sum {} \; | sort)
}

# Partial files a cancelled run may not leave: temporary names of the file writers and
# the installer, staging folders and unfinished downloads.
leftovers() {
    find "$1" -regextype posix-extended \( -name '.install-*' -o -name '.write-*' -o -name '.kestrune-*' \
        -o -name '*.partial' -o -name '*.tmp' -o -iname '*staging*' -o -regex '.*/codex-[0-9a-f]{16}\.tar\.gz' \) |
        head -n 5
}

# golden NAME STATE: the run's screens, one after another, against tests/data/golden/NAME.
golden() {
    local name=$1 state=$2 got=$WORK/$1 f
    for f in "$state"/screens/*.txt; do
        printf '──── %s ────\n' "$(basename "$f" .txt)"
        wl_normalise <"$f"
    done >"$got"
    if [[ -n ${KCS_UPDATE_GOLDEN:-} ]]; then
        mkdir -p -- "$GOLDEN"
        cp -- "$got" "$GOLDEN/$name"
        return 0
    fi
    [[ -f $GOLDEN/$name ]] || { fail "no golden file $GOLDEN/$name (KCS_UPDATE_GOLDEN=1 writes it)"; return 1; }
    diff -u "$GOLDEN/$name" "$got" >"$WORK/$name.diff" ||
        fail "the screens differ from $GOLDEN/$name:" "$(head -n 60 "$WORK/$name.diff")"
}

# --- 1. first run at 60 columns ----------------------------------------------------------

# first_run STATE COLS USER ROOT CODEPAGE LOCALE...: the journey; leaves the screens in STATE.
first_run() {
    local state=$1 cols=$2 user=$3 root=$4 cp=$5
    shift 5
    session "$state" "$user" "$cp" "$root" -- "\"$(wl_winpath "$(readlink -f -- "$WL_EXE")")\""
    printf '{"auth":{"auto_approve_after_polls":null}}' >"$state/patch.json"
    run_session "$state" "$cols" "$@"

    # The first start of Wine in a fresh prefix is slow; later ones are quick.
    wait_box "浏览器登录 Kestrune" signin-menu 120 || return 1
    in_history "Kestrune 推荐版本：Codex CLI 0.158.0"
    in_history "✓  完整性校验通过，正在准备安装"
    in_history "✓  Codex CLI 安装完成并通过运行检查"
    ! wl_history | grep -qF "已找到可用的 Codex CLI" || fail "found a Codex CLI on a clean machine"
    sign_in_by_browser || return 1
    wait_box "选用 API Key" key-menu || return 1
    box_has "Codex 日常 · sk-kst-…0101"
    wl_keys Enter
    wait_box "gpt-5.4-mini" model-menu || return 1
    wl_keys Enter
    wait_box "沙盒模式" sandbox-menu || return 1
    box_has "› 工作区沙盒"
    wl_keys Enter
    wait_box "审批方式" approval-menu || return 1
    box_has "› 需要时询问"
    box_has "自动审批"
    wl_keys Enter
    wait_box "接下来" closing-menu || return 1
    path_whole "默认配置：" "${root:-$ROOT_B_WIN}\\codex-home\\config.toml"
    in_history "  模型  gpt-5.5"
    in_history "  沙盒  工作区沙盒"
    in_history "  审批  需要时询问"
}

EXE_WIN="\"$(wl_winpath "$(readlink -f -- "$WL_EXE")")\""

# profile_field ROOT NAME: a field of the saved launch profile.
profile_field() {
    "$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
        "$1/profiles/kestrune-custom.json" "$2"
}

no_leftovers() {
    local left
    left=$(leftovers "$1")
    [[ -z $left ]] || fail "partial files left behind: $left"
}

journey_60() {
    local state=$WORK/w60 rc
    first_run "$state" 60 "$USER_A" "$ROOT_A_WIN" 437 "${LOCALE_DEFAULT[@]}" || return 1
    wl_keys Enter
    rc=$(ended 60) || return 1
    shot "$state" transcript "$(wl_history | wl_trim)"
    expect_eq "exit status (Codex's)" "$rc" 0
    in_history "正在启动 Codex；进入后直接输入需求。"
    in_history "fake-codex 0.158.0 started"
    in_history "CODEX_HOME=$ROOT_A_WIN\\codex-home"
    in_history "CODEX_HOME entries=1"
    in_history "cwd=C:\\users\\$USER_A\\Documents\\Kestrune Codex"
    in_history "model=gpt-5.5"
    in_history "model_provider=kestrune-custom"
    in_history "sandbox_mode=workspace-write"
    in_history "approval_policy=on-request"
    expect_eq "saved Codex CLI" "$(profile_field "$ROOT_A" Executable)" \
        "$ROOT_A_WIN\\runtimes\\$(basename "$(echo "$ROOT_A"/runtimes/0.158.0-*)")\\bin\\codex.exe"
    no_leftovers "$ROOT_A"
    golden wizard-journey-w60.txt "$state"
}
check "first run at 60 columns: install, browser sign-in, key, model, permissions, summary, Codex" journey_60

# The same at 120 columns for a Windows user named 张 三, with the data root in its
# default place below the user's roaming folder, under code page 936 (a Chinese Windows).
# Codex ends with status 3 this time, which becomes the program's.
journey_120() {
    local state=$WORK/w120 rc bin
    first_run "$state" 120 "$USER_B" "" 936 "${LOCALE_936[@]}" || return 1
    bin=$(echo "$ROOT_B"/runtimes/0.158.0-*/bin)
    printf 'run_exit=3\r\n' >"$bin/fake-codex.ini"
    wl_keys Enter
    rc=$(ended 60) || return 1
    rm -f -- "$bin/fake-codex.ini"
    shot "$state" transcript "$(wl_history | wl_trim)"
    expect_eq "exit status (Codex's)" "$rc" 3
    in_history "fake-codex 0.158.0 started"
    in_history "CODEX_HOME=$ROOT_B_WIN\\codex-home"
    in_history "cwd=C:\\users\\$USER_B\\Documents\\Kestrune Codex"
    in_history "model=gpt-5.5"
    in_history "Codex 已退出（退出码 3）。配置保留；可在当前终端重新运行启动入口"
    # The launcher names the Chinese folder in the console's code page.
    expect_eq "launcher line 3" "$(sed -n 3p "$ROOT_B/launchers/Start-Kestrune-Codex.cmd" | iconv -f GBK -t UTF-8 | tr -d '\r')" \
        "set \"KESTRUNE_CODEX_ORVIK_ROOT=$ROOT_B_WIN\""
    no_leftovers "$ROOT_B"
    golden wizard-journey-w120.txt "$state"
}
check "first run at 120 columns for the user 张 三 under code page 936; Codex's status 3 is the program's" journey_120

# The saved launcher, started from the command interpreter as a double-click would.
launcher_b() {
    local state=$WORK/launcher-b rc
    session "$state" "$USER_B" 936 "" -- "call \"$ROOT_B_WIN\\launchers\\Start-Kestrune-Codex.cmd\""
    run_session "$state" 120 "${LOCALE_936[@]}"
    rc=$(ended 60) || return 1
    expect_eq "exit status" "$rc" 0
    in_history "正在启动 Codex；进入后直接输入需求。"
    in_history "fake-codex 0.158.0 started"
    in_history "CODEX_HOME=$ROOT_B_WIN\\codex-home"
    in_history "CODEX_HOME entries=1"
    in_history "cwd=C:\\users\\$USER_B\\Documents\\Kestrune Codex"
    in_history "model=gpt-5.5"
    ! wl_history | grep -qF "Kestrune · Codex CLI 自动部署" || fail "the launcher ran the wizard"
}
check "the saved launcher of 张 三 starts Codex with the saved profile under code page 936" launcher_b

# --- 3. a second run starts the saved setup ------------------------------------------------

# run_a STATE [PATCH]: the wizard again on the first run's data root, at 80 columns; waits
# for the first menu and records it.
run_a() {
    local state=$1
    session "$state" "$USER_A" 437 "$ROOT_A_WIN" -- "$EXE_WIN"
    [[ -n ${2:-} ]] && printf '%s' "$2" >"$state/patch.json"
    run_session "$state" 80 "${LOCALE_DEFAULT[@]}"
}

second_run() {
    local state=$WORK/second before rc
    before=$(files_digest "$ROOT_A")
    run_a "$state"
    wait_box "已配置 Codex CLI" configured-menu 60 || return 1
    see "✓  已找到可用的 Codex CLI"
    box_has "› 启动 Codex"
    wl_keys Enter
    wait_box "沙盒模式" sandbox-keep || return 1
    box_has "› 沿用已保存的设置"
    wl_keys Enter
    wait_box "审批方式" approval-keep || return 1
    box_has "› 沿用已保存的设置"
    wl_keys Enter
    rc=$(ended 60) || return 1
    expect_eq "exit status" "$rc" 0
    in_history "fake-codex 0.158.0 started"
    in_history "sandbox_mode=workspace-write"
    in_history "approval_policy=on-request"
    ! wl_history | grep -qF "正在下载" || fail "the second run downloaded again"
    expect_eq "the saved files (digest and time of each)" "$(files_digest "$ROOT_A")" "$before"
}
check "second run: 已找到可用的 Codex CLI, 已配置 Codex CLI → 启动 Codex, both kept; nothing rewritten" second_run

# --- 5. Esc in every menu --------------------------------------------------------------------

to_signin() {
    wl_keys Down Enter
    wait_box "选择连接方式" signin-menu
}
to_key_menu() {
    to_signin || return 1
    sign_in_by_browser || return 1
    wait_box "选用 API Key" key-menu
}
to_model_menu() {
    to_signin || return 1
    wl_keys Down Enter
    wl_wait_for "API Key  ›" || { fail "no key prompt" "$(wl_screen)"; return 1; }
    wl_keys -l "sk-kestrune-demo-0101"
    wl_keys Enter
    wait_box "选择模型" model-menu
}
to_sandbox_menu() {
    to_model_menu || return 1
    wl_keys Enter
    wait_box "沙盒模式" sandbox-menu
}
to_approval_menu() {
    to_sandbox_menu || return 1
    wl_keys Enter
    wait_box "审批方式" approval-menu
}

PROBE=$KCS_BUILD_WINDOWS/tools/return_probe.exe

# mark_hooks STATE: for the run of STATE, a display with a window of the Windows Terminal
# host's class in front, which the wizard (started as if from that terminal) marks as its
# way back; after the run, the marks left on the display's windows go to STATE/marks-after.
mark_hooks() {
    local state=$1 q_state q_probe q_wine
    q_state=$(printf '%q' "$state") q_probe=$(printf '%q' "$PROBE") q_wine=$(printf '%q' "$KCS_WINE_RUN")
    cat >"$state/before.sh" <<EOF
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>$q_state/display 2>$q_state/xvfb.log &
xvfb_pid=\$!
for ((i = 0; i < 100; i++)); do [[ -s $q_state/display ]] && break; sleep 0.1; done
export DISPLAY=":\$(head -n 1 $q_state/display)"
$q_wine $q_probe terminal-host '$(wl_winpath "$state/host")' '$(wl_winpath "$state/host.end")' </dev/null >/dev/null 2>&1 &
host_pid=\$!
for ((i = 0; i < 150; i++)); do [[ -s $q_state/host ]] && break; sleep 0.2; done
host=\$(tr -d '\r\n' <$q_state/host)
for ((i = 0; i < 50; i++)); do
    [[ \$($q_wine $q_probe foreground </dev/null | tr -d '\r') == "\$host" ]] && break
    sleep 0.2
done
EOF
    cat >"$state/after.sh" <<EOF
$q_wine $q_probe marks </dev/null | tr -d '\r' >$q_state/marks-after
touch $q_state/host.end
wait "\$host_pid"
kill "\$xvfb_pid"
wait "\$xvfb_pid"
EOF
}

# While the menu shows: the marks on the display's windows and the scheme's registry
# values, kept for window_mark below.
record_mark() {
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s $WL_STATE/host ]] && break
        sleep 0.2
    done
    wl_inside_run DISPLAY=":$(head -n 1 "$WL_STATE/display" 2>/dev/null)" "$KCS_WINE_RUN" "$PROBE" marks </dev/null |
        tr -d '\r' >"$WL_STATE/marks-during"
    wl_inside_run "$KCS_WINE_RUN" "$PROBE" reg </dev/null | tr -d '\r' >"$WL_STATE/reg-during"
}

# cancel NAME STEPS: Esc once STEPS have brought the run to its menu.
cancel() {
    local name=$1 steps=$2 state=$WORK/esc-$1 before rc
    before=$(files_digest "$ROOT_A")
    # One of the runs, given a display, shows the mark on the terminal window going with
    # the wizard (window_mark below).
    if [[ -z $steps ]] && have_display; then mkdir -p -- "$state" && mark_hooks "$state"; fi
    run_a "$state"
    wait_box "已配置 Codex CLI" configured-menu 60 || return 1
    if [[ -z $steps ]]; then
        have_display && record_mark
    else
        $steps || return 1
    fi
    wl_keys Escape
    rc=$(ended 30) || return 1
    expect_eq "exit status" "$rc" 1
    in_history "未完成：已取消，未完成本次配置"
    wl_history | grep -qx "  已取消" || fail "the menu did not turn into 已取消" "$(wl_screen)"
    expect_eq "the saved files (digest and time of each)" "$(files_digest "$ROOT_A")" "$before"
    no_leftovers "$ROOT_A"
}

have_display() { command -v Xvfb >/dev/null; }

# The return registration of the run cancelled in the 已配置 Codex CLI menu: while it ran,
# the scheme was in the user's registry and the terminal window carried the wizard's
# process id with a live mutex; after it, the window (which outlives the wizard) carries
# no mark. The registry values stay: they are written on every run and never removed.
window_mark() {
    local state="$WORK/esc-已配置 Codex CLI" host
    host=$(tr -d '\r\n' <"$state/host" 2>/dev/null)
    [[ $host == 0x* ]] || { fail "no terminal host window"; return 1; }
    [[ $(cat "$state/marks-during" 2>/dev/null) =~ ^$host\ pid=[0-9]+\ live=1\ iconic=0\ visible=1$ ]] ||
        fail "the terminal window ($host) was not marked while the wizard ran: '$(cat "$state/marks-during" 2>&1)'"
    grep -q "^command REG_SZ [0-9a-f]" "$state/reg-during" 2>/dev/null ||
        fail "the scheme was not registered: $(cat "$state/reg-during" 2>&1)"
    [[ -f $state/marks-after ]] || fail "no marks recorded after the run"
    expect_eq "marks left on the terminal window after the run" "$(cat "$state/marks-after" 2>/dev/null)" ""
}
check "Esc in the 已配置 Codex CLI menu: status 1, 未完成：已取消…, nothing changed or left behind" \
    cancel "已配置 Codex CLI" ""
if have_display; then
    check "that run marked its terminal window as the way back, and left no mark once it ended" window_mark
else
    tap_skip "that run marked its terminal window as the way back, and left no mark once it ended" \
        "Xvfb is not installed, so Wine can show no window to mark"
fi
for c in "sign-in:to_signin" "API key:to_key_menu" "model:to_model_menu" "sandbox:to_sandbox_menu" \
    "approval:to_approval_menu"; do
    check "Esc in the ${c%%:*} menu: status 1, 未完成：已取消…, nothing changed or left behind" \
        cancel "${c%%:*}" "${c#*:}"
done

# --- 6. paths whole at every width; a paste into the key prompt --------------------------

# A Windows user whose folder name is Chinese with spaces, at 40, 60 and 120 columns: every
# path the run prints is whole once the terminal's soft wraps are joined. The key comes as
# one paste with line breaks and more answers behind it ("j", "q"): only its first line is
# taken, and the model menu then waits with its default highlighted.
USER_C="李 四 测试"
ROOT_C_WIN="C:\\users\\$USER_C\\AppData\\Roaming\\KestruneCodexOrvik"
[[ ${KCS_KEEP_WORK:-} == 1 ]] || tap_at_exit 'rm -rf -- "$DRIVE_C/users/$USER_C"'
rm -rf -- "${DRIVE_C:?}/users/$USER_C"

paths_and_paste() {
    local cols=$1 state=$WORK/paths-$1 rc
    session "$state" "$USER_C" 936 "" -- "$EXE_WIN"
    run_session "$state" "$cols" "${LOCALE_936[@]}"
    # The first of these runs installs; the others find the setup and configure it again.
    local i
    for ((i = 0; i < 600; i++)); do
        wl_last_box | grep -qE "浏览器登录 Kestrune|已配置 Codex CLI" && break
        sleep 0.2
    done
    wl_wait_box "Esc 取消" 5 || {
        fail "no first menu" "$(wl_screen)"
        return 1
    }
    if wl_last_box | grep -qF "已配置 Codex CLI"; then
        wl_keys Down Enter
        wait_box "浏览器登录 Kestrune" signin-menu || return 1
    fi
    wl_keys Down Enter
    wl_wait_for "API Key  ›" || { fail "no key prompt" "$(wl_screen)"; return 1; }
    # One paste: the whole text in one call, line breaks included.
    wl_keys -l $'sk-kestrune-demo-0101\rj\rq\r'
    wait_box "选择模型" "model-menu-$cols" || return 1
    wl_wait_for "已忽略粘贴内容中的换行后部分" 5 || fail "no note about the dropped rest" "$(wl_screen)"
    # The "j" and the "q" did not reach the menu: it still waits, on its default.
    sleep 1
    [[ ! -s $state/rc ]] || { fail "the run ended: $(cat "$state/rc")" "$(wl_screen)"; return 1; }
    box_has "› gpt-5.5"
    ! wl_history | grep -qF "已取消" || fail "something was cancelled" "$(wl_history | tail -n 20)"
    wl_keys Enter
    wait_box "沙盒模式" "sandbox-$cols" || return 1
    wl_keys Enter
    wait_box "审批方式" "approval-$cols" || return 1
    wl_keys Enter
    wait_box "接下来" "closing-$cols" || return 1
    shot "$state" transcript "$(joined | wl_trim)"
    path_whole "默认配置：" "$ROOT_C_WIN\\codex-home\\config.toml"
    path_whole "配置" "$ROOT_C_WIN\\codex-home\\config.toml"
    path_whole "工作目录" "C:\\users\\$USER_C\\Documents\\Kestrune Codex"
    path_whole "启动入口" "$ROOT_C_WIN\\launchers\\Start-Kestrune-Codex.cmd"
    # The backup folder is named by the time: this run's is the newest.
    local backup
    backup=$(ls -t -- "$DRIVE_C/users/$USER_C/AppData/Roaming/KestruneCodexOrvik/codex-home/kestrune-backups" | head -n 1)
    [[ -n $backup ]] || fail "no backup folder"
    path_whole "原配置备份：" "$ROOT_C_WIN\\codex-home\\kestrune-backups\\$backup"
    wl_keys Down Enter
    rc=$(ended 30) || return 1
    expect_eq "exit status" "$rc" 0
}
for cols in 40 60 120; do
    check "at $cols columns for the user $USER_C: a pasted key with more lines is taken alone; every path whole" \
        paths_and_paste "$cols"
done

# --- 4. upgrade of the managed runtime -----------------------------------------------------

upgrade() {
    local state=$WORK/upgrade rc config old new
    config=$(cd "$ROOT_A" && find codex-home launchers -maxdepth 1 -type f -printf '%p %T@ ' -exec sha256sum {} \; | sort)
    old=$(profile_field "$ROOT_A" Executable)
    run_a "$state" '{"channel":{"version":"0.159.0"}}'
    wait_box "更新 Codex CLI" upgrade-menu 60 || return 1
    see "可升级 Codex CLI：0.158.0 → 0.159.0。升级会保留当前 Key、模型和配置。"
    box_has "› 升级并保留配置"
    wl_keys Enter
    rc=$(ended 120) || return 1
    expect_eq "exit status" "$rc" 0
    in_history "已切换到 Codex CLI 0.159.0，已有配置已保留。可使用原启动入口。"
    new=$(echo "$ROOT_A"/runtimes/0.159.0-*)
    [[ -f $new/bin/codex.exe ]] || fail "no new runtime: $(ls "$ROOT_A/runtimes")"
    expect_eq "the profile's Codex CLI" "$(profile_field "$ROOT_A" Executable)" \
        "$ROOT_A_WIN\\runtimes\\$(basename "$new")\\bin\\codex.exe"
    [[ -f $(echo "$ROOT_A"/runtimes/0.158.0-*/bin/codex.exe) ]] || fail "the old runtime is gone"
    expect_eq "config.toml, line file and launcher (digest and time)" \
        "$(cd "$ROOT_A" && find codex-home launchers -maxdepth 1 -type f -printf '%p %T@ ' -exec sha256sum {} \; | sort)" "$config"
    grep -qF "$(printf '%s' "$old" | sed 's/\\/\\\\/g')" "$ROOT_A"/profiles/kestrune-custom.json.bak-* ||
        fail "no backup of the previous profile"
    no_leftovers "$ROOT_A"

    # The unchanged launcher now starts the new runtime with the unchanged configuration.
    state=$WORK/launcher-a
    session "$state" "$USER_A" 437 "" -- "call \"$ROOT_A_WIN\\launchers\\Start-Kestrune-Codex.cmd\""
    run_session "$state" 80 "${LOCALE_DEFAULT[@]}"
    rc=$(ended 60) || return 1
    expect_eq "launcher exit status" "$rc" 0
    in_history "fake-codex 0.159.0 started"
    in_history "model=gpt-5.5"
}
check "upgrade: 0.158.0 → 0.159.0 offered, 升级并保留配置 installs beside, profile switched, config untouched" upgrade

tap_end
