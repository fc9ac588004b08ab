#!/usr/bin/env bash
# "launch kestrune-custom" through the real program under Wine, with the stand-in Codex
# in a managed runtime below a data root in a Chinese user folder with a blank: what
# Codex receives (CODEX_HOME once, its folder, no arguments), the exit statuses and
# messages, and the refusals before Codex starts.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

setup_exe=$KCS_BUILD_WINDOWS/bin/kestrune-codex-setup.exe
fake=$KCS_BUILD_WINDOWS/tools/fake-codex.exe
for f in "$setup_exe" "$fake"; do
    if [[ ! -f $f ]]; then
        tap_missing "programs are built" "$f (build the windows preset)"
        tap_end
    fi
done

# The prefix wine-run uses; running the program once makes sure it exists.
"$KCS_WINE_RUN" "$setup_exe" --version >/dev/null 2>&1 || tap_bail "the program does not start under Wine"
drive_c=${WINEPREFIX:-$KCS_REPO/build/wineprefix}/drive_c
[[ -d $drive_c ]] || tap_bail "no drive C: in the Wine prefix ($drive_c)"

user="张三 test-$$"
base=$drive_c/users/$user
base_w="C:\\users\\$user"
tap_at_exit 'rm -rf -- "$base"'
root=$base/AppData/Roaming/KestruneCodexOrvik
root_w="$base_w\\AppData\\Roaming\\KestruneCodexOrvik"
codex=$root/runtimes/0.158.0/bin
codex_w="$root_w\\runtimes\\0.158.0\\bin\\codex.exe"
workspace_w="$base_w\\Documents\\Kestrune Codex"
workspace=$base/Documents/Kestrune\ Codex
report=$base/report.txt
report_w="$base_w\\report.txt"
mkdir -p "$codex" "$root/profiles"
cp "$fake" "$codex/codex.exe"

json() {  # a Windows path as a JSON string
    local s=${1//\\/\\\\}
    printf '"%s"' "$s"
}

# profile [EXECUTABLE [CODEX_HOME]]: writes the saved profile, as the save does.
profile() {
    local exe=${1:-$codex_w} home=${2:-"$root_w\\codex-home"}
    printf '{\n  "Profile": "kestrune-custom",\n  "Executable": %s,\n  "CodexHome": %s,\n  "Workspace": %s,\n  "KeyFile": ""\n}' \
        "$(json "$exe")" "$(json "$home")" "$(json "$workspace_w")" >"$root/profiles/kestrune-custom.json"
}

# codex_side LINES...: the stand-in's behaviour; it always reports to $report.
codex_side() {
    printf '%s\n' "report=$report_w" "$@" >"$codex/fake-codex.ini"
    rm -f -- "$report"
}

# launch [ENV...]: runs "launch kestrune-custom"; sets OUT, ERR, RC.
launch() {
    RC=0
    env "$@" KESTRUNE_CODEX_ORVIK_ROOT="$root_w" timeout 60 "$KCS_WINE_RUN" "$setup_exe" launch kestrune-custom \
        </dev/null >"$TAP_DIR/out" 2>"$TAP_DIR/err" || RC=$?
    OUT=$(tr -d '\r' <"$TAP_DIR/out")
    ERR=$(cat "$TAP_DIR/err")
}

# report_line KEY: the value the stand-in reported for KEY.
report_line() { tr -d '\r' <"$report" | sed -n "s/^$1=//p"; }

codex_gets_the_profile() {
    profile
    codex_side
    rm -rf -- "$workspace"
    launch CODEX_HOME='C:\wrong one' codex_home='C:\wrong two'
    expect_eq status "$RC" 0
    expect_eq "standard error" "$ERR" ""
    [[ $OUT == "正在启动 Codex；进入后直接输入需求。"$'\n'* ]] || fail "no start line first: $OUT"
    [[ -f $report ]] || { fail "Codex was not started"; return; }
    expect_eq CODEX_HOME "$(report_line CODEX_HOME)" "$root_w\\codex-home"
    expect_eq "CODEX_HOME entries" "$(report_line 'CODEX_HOME entries')" 1
    expect_eq "working folder" "$(report_line cwd)" "$workspace_w"
    expect_eq "command line (no arguments)" "$(report_line cmdline)" "\"$codex_w\""
    [[ -d $workspace ]] || fail "the workspace was not created again"
    [[ $(report_line TMP) != "$root_w\\tmp" ]] || fail "a usable system temporary folder was replaced"
}

exit_status() {  # STATUS MESSAGE
    profile
    codex_side "run_exit=$1"
    launch
    expect_eq status "$RC" "$1"
    expect_eq "standard error" "$ERR" "$2"
    [[ -f $report ]] || fail "Codex was not started"
}

# beat_of FILE: the helper's last beat number, or nothing.
beat_of() { [[ -f $1 ]] && tr -d '\r' <"$1" | sed -n 's/^beat=//p'; }

# What Codex starts is the user's (a dev server, an editor): it lives on after Codex and
# the setup program have ended, and may leave any job it was put in.
codex_s_children_outlive_it() {
    local beats=$base/heartbeat.txt beats_w="$base_w\\heartbeat.txt" i first="" later=""
    tap_at_exit ': >"$base/heartbeat.txt.stop"'
    profile
    codex_side "heartbeat=$beats_w"
    rm -f -- "$beats" "$beats.stop"
    launch
    expect_eq status "$RC" 0
    expect_eq "standard error" "$ERR" ""
    [[ -f $report ]] || { fail "Codex was not started"; return; }
    expect_eq "a child leaving the job" "$(report_line breakaway)" started
    for ((i = 0; i < 100; i++)); do
        first=$(beat_of "$beats")
        [[ -n $first ]] && break
        sleep 0.1
    done
    [[ -n $first ]] || { fail "the helper never beat"; return; }
    for ((i = 0; i < 100; i++)); do
        later=$(beat_of "$beats")
        ((later > first)) && break
        sleep 0.1
    done
    ((later > first)) || fail "the helper stopped with Codex: beat $first, then $later"
    : >"$beats.stop"
}

missing_program() {
    profile "$root_w\\runtimes\\0.150.0\\bin\\codex.exe"
    codex_side
    launch
    expect_eq status "$RC" 1
    expect_eq "standard error" "$ERR" "未完成：Codex 位置已变化，请重新运行配置向导修复入口"
    [[ ! -f $report ]] || fail "something was started"
}

foreign_profile() {
    profile "$codex_w" "C:\\users\\someone else\\KestruneCodexOrvik\\codex-home"
    codex_side
    launch
    expect_eq status "$RC" 1
    expect_eq "standard error" "$ERR" "未完成：启动配置不在本工具的配置目录，请重新运行配置向导"
    [[ ! -f $report ]] || fail "something was started"
}

no_profile() {
    rm -f -- "$root/profiles/kestrune-custom.json"
    launch
    expect_eq status "$RC" 1
    expect_eq "standard error" "$ERR" "未完成：找不到这条线路的配置，请重新运行配置向导"
}

# Ctrl+C on a real terminal while Codex runs is Codex's: the stand-in takes the first as
# an interruption and ends with 130 at the second, as Codex does. The setup program must
# neither end at the second (as a run that ignores a cancellation does) nor report a
# cancelled run, but wait and pass Codex's status on.
ctrl_c_is_codex_s() {
    command -v tmux >/dev/null || { fail "tmux is missing (scripts/bootstrap installs it)"; return; }
    profile
    codex_side "hang=run" "interrupts=2"
    local sock="kcs-launch-$$" i screen=""
    tmx() { tmux -L "$sock" -f /dev/null "$@"; }
    tmx new-session -d -s t -x 160 -y 30 \
        "env KESTRUNE_CODEX_ORVIK_ROOT=$(printf '%q' "$root_w") $(printf '%q ' "$KCS_WINE_RUN" "$setup_exe") launch kestrune-custom; echo EXIT=\$?; exec sleep 600"
    for ((i = 0; i < 150; i++)); do
        [[ -f $report ]] && break
        sleep 0.2
    done
    [[ -f $report ]] || { fail "Codex did not start: $(tmx capture-pane -p -t t)"; tmx kill-server; return; }
    sleep 0.5
    tmx send-keys -t t C-c
    for ((i = 0; i < 50; i++)); do
        screen=$(tmx capture-pane -p -t t)
        grep -q 'interrupted' <<<"$screen" && break
        sleep 0.2
    done
    sleep 1
    tmx send-keys -t t C-c
    for ((i = 0; i < 100; i++)); do
        screen=$(tmx capture-pane -p -t t)
        grep -q 'EXIT=' <<<"$screen" && break
        sleep 0.2
    done
    tmx kill-server 2>/dev/null
    expect_eq "interruptions Codex saw" "$(grep -c "interrupted" <<<"$screen")" 2 || printf "%s\n" "$screen" >&2
    grep -qF "已退出 Codex，配置保留，可随时重新启动" <<<"$screen" || fail "no report of Codex's end: $screen"
    grep -qE '(^|\^C)EXIT=130$' <<<"$screen" || fail "status: $screen"
    ! grep -qF "未完成" <<<"$screen" || fail "the run ended as cancelled: $screen"
}

check "launch: Codex gets the profile's CODEX_HOME once, no arguments, in the re-created workspace" codex_gets_the_profile
check "launch: Codex ending with 130 is an ordinary end by the user" \
    exit_status 130 "已退出 Codex，配置保留，可随时重新启动"
check "launch: Codex ending with 131 likewise" exit_status 131 "已退出 Codex，配置保留，可随时重新启动"
check "launch: Codex ending with 2 passes the status on" \
    exit_status 2 "Codex 已退出（退出码 2）。配置保留；可在当前终端重新运行启动入口"
check "launch: what Codex started lives on after the launch and may leave the job" codex_s_children_outlive_it
check "launch: a deleted program is reported before anything starts" missing_program
check "launch: a profile of another data root is refused" foreign_profile
check "launch: no saved profile" no_profile
check "launch: Ctrl+C while Codex runs is Codex's; the program waits and reports its status" ctrl_c_is_codex_s

tap_end
