#!/usr/bin/env bash
# The window mark and the open tool on real console windows: Wine draws them on a private
# X server (Xvfb) in a Wine prefix of their own. The demo stands in for the wizard and
# holds its mark until told to let go; the probe looks at windows, properties and mutexes
# from outside as the open tool does; the recorder beside the open tool stands in for the
# setup program it starts.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tests/toolreturn/lib.sh

scratch=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX=${KCS_X11_WINEPREFIX:-$PWD/build/wineprefix-x11}

wineserver_bin=/usr/lib/wine/wineserver64
[[ -x $wineserver_bin ]] || wineserver_bin=$(command -v wineserver || true)

# Every demo and terminal-host window waits for files named after it; these make them all
# go on to their end.
release_all() {
    local name
    [[ -f $scratch/names ]] || return 0
    while read -r name; do touch "$scratch/$name.go" "$scratch/$name.end"; done <"$scratch/names"
}

cleanup() {
    # Every demo and window of this suite lives in this private prefix: ask them to end,
    # then end the prefix's server before its display goes away.
    release_all
    if [[ -n $wineserver_bin && -n ${DISPLAY:-} ]]; then
        timeout 20 "$wineserver_bin" -w 2>/dev/null || "$wineserver_bin" -k 2>/dev/null
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
tap_at_exit cleanup

if ! why=$(need_built); then
    tap_missing "return windows" "$why"
    tap_end
    exit
fi
if ! command -v Xvfb >/dev/null; then
    tap_skip "return windows" "Xvfb is not installed, so Wine can show no console window"
    tap_end
    exit
fi
# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
    [[ -s $scratch/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s $scratch/display ]]; then
    tap_skip "return windows" "the X server did not start: $(tail -n 1 "$scratch/xvfb.log")"
    xvfb_pid=""
    tap_end
    exit
fi
display=$(head -n 1 "$scratch/display")
export DISPLAY=":$display"
# A server left by an interrupted run of this suite would still draw on a gone display.
[[ -n $wineserver_bin ]] && "$wineserver_bin" -k 2>/dev/null

app="$scratch/Kestrune 工具"   # the wizard's folder, with the open tool beside it
plain="$scratch/plain"        # a console program with no open tool: never marks anything
install "$app"
install "$plain" --no-opener

# until_eq WHAT SECONDS EXPECTED COMMAND...: runs COMMAND until it prints EXPECTED.
until_eq() {
    local what=$1 secs=$2 want=$3 got="" i
    shift 3
    for ((i = 0; i < secs * 5; i++)); do
        got=$("$@")
        [[ $got == "$want" ]] && return 0
        sleep 0.2
    done
    fail "$what: got '$got', expected '$want'"
}

# demo NAME DIR [ARGS...]: starts the demo from DIR in a console window of its own; its
# report is $scratch/NAME, and it goes on when $scratch/NAME.go, then NAME.end, exist.
demo() { start_demo start /unix "$@"; }
# windowless_demo NAME DIR: the same in a console that has no window of its own, as
# under Windows Terminal, where the terminal's window is the one to mark.
windowless_demo() { start_demo "$@"; }
start_demo() {
    local launcher=()
    while [[ $1 == start || $1 == /unix ]]; do launcher+=("$1"); shift; done
    local name=$1 dir=$2
    shift 2
    rm -f "$scratch/$name" "$scratch/$name.go" "$scratch/$name.end"
    echo "$name" >>"$scratch/names"
    "$KCS_WINE_RUN" "${launcher[@]}" "$dir/return_demo.exe" --report "$(winpath "$scratch/$name")" \
        --go "$(winpath "$scratch/$name.go")" --end "$(winpath "$scratch/$name.end")" "$@" \
        </dev/null >/dev/null 2>&1 &
}
# Flags for a second demo started by the first in its own console.
child_flags() {
    rm -f "$scratch/$1" "$scratch/$1.go" "$scratch/$1.end"
    echo "$1" >>"$scratch/names"
    printf -- '--report %s --go %s --end %s' "$(winpath "$scratch/$1")" "$(winpath "$scratch/$1.go")" \
        "$(winpath "$scratch/$1.end")"
}
# wait_line NAME FIELD: waits up to a minute (a fresh prefix starts slowly) for the field.
wait_line() {
    local i
    for ((i = 0; i < 300; i++)); do
        [[ -f $scratch/$1 ]] && grep -q "^$2=" "$scratch/$1" && return 0
        sleep 0.2
    done
    fail "$1 never reported $2: $(cat "$scratch/$1" 2>/dev/null)"
}
go() { touch "$scratch/$1.go"; wait_line "$1" WAITING; }
get() { field "$scratch/$1" "$2"; }
window_state() { probe window "$1"; }
# The window's state without its property, where the property is not the question.
window_flags() { probe window "$1" | sed 's/^property=[0-9]* //'; }

# The open tool with what Windows would give it; its output must stay empty.
open_tool() {
    "$KCS_WINE_RUN" "$app/kestrune-codex-setup-open.exe" "$@" </dev/null >"$scratch/open.out" 2>"$scratch/open.err"
    local status=$?
    expect_eq "open tool status" "$status" 0
    [[ ! -s $scratch/open.out && ! -s $scratch/open.err ]] ||
        fail "the open tool wrote: $(head -c 200 "$scratch/open.out" "$scratch/open.err")"
}
started_records() { find "$app" -maxdepth 1 -name 'started-*.txt' | wc -l; }
# Nothing was started: no recorder runs now and none left its record. A start would show
# as one or the other, since the process exists before the open tool has ended.
expect_nothing_started() {
    expect_eq "setups running" "$(probe running kestrune-codex-setup.exe)" 0
    expect_eq "setups started" "$(started_records)" 0
}
# A visible window that is not the wizard's, in front.
plain_in_front() {
    demo front "$plain"
    wait_line front READY
    local w
    w=$(get front WINDOW)
    [[ $(probe foreground) == "$w" ]] || expect_eq "bringing the plain window forward" "$(probe activate "$w")" foreground=1
}

# end_case: lets every demo finish and waits until none runs, so cases do not meet.
end_case() {
    release_all
    local i
    for ((i = 0; i < 30; i++)); do
        [[ $(probe running return_demo.exe) == 0 && $(probe running return_probe.exe) == 1 ]] && break
        sleep 0.2
    done
    [[ $i -lt 30 ]] || echo "# demos still running after the case" >&2
    rm -f "$scratch"/*.go "$scratch"/*.end "$scratch/names" "$app"/started-*.txt
}
run_case() { check "$@"; end_case; }

mark_lifetime() {
    demo a "$app"
    wait_line a READY
    local pid w
    pid=$(get a PID)
    w=$(get a WINDOW)
    expect_eq REGISTERED "$(get a REGISTERED)" 1
    [[ $w != 0x0 ]] || fail "no window found for a visible console"
    expect_eq "property while running" "$(window_state "$w")" "property=$pid iconic=0 visible=1 foreground=1"
    expect_eq "mutex while running" "$(probe mutex "$pid")" 1
    go a
    expect_eq "release" "$(get a RELEASE)" ok
    expect_eq "second release" "$(get a RELEASE_AGAIN)" ok
    # The program still runs and its window is still there; the mark is gone.
    expect_eq "property after release" "$(window_state "$w")" "property=0 iconic=0 visible=1 foreground=1"
    expect_eq "mutex after release" "$(probe mutex "$pid")" 0
}
run_case "the mark (property = process id, mutex) lives exactly until release" mark_lifetime

two_setups() {
    demo a "$app"
    demo b "$app"
    wait_line a READY
    wait_line b READY
    local wa wb pa pb
    wa=$(get a WINDOW) wb=$(get b WINDOW) pa=$(get a PID) pb=$(get b PID)
    [[ $wa != "$wb" ]] || fail "both setups found the same window $wa"
    probe marks | sort >"$scratch/marks"
    expect_eq "marks" "$(cat "$scratch/marks")" "$(printf '%s pid=%s live=1 iconic=0 visible=1\n' "$wa" "$pa" "$wb" "$pb" | sort)"
    go a
    expect_eq "marks after the first ends" "$(probe marks)" "$wb pid=$pb live=1 iconic=0 visible=1"
}
run_case "two setups each mark their own window under their own id" two_setups

tabs() {
    demo a "$app" --spawn "$(child_flags b)"
    wait_line a READY
    wait_line b READY
    local w pa pb
    w=$(get a WINDOW) pa=$(get a PID) pb=$(get b PID)
    expect_eq "second setup's window" "$(get b WINDOW)" "$w"
    expect_eq "first setup's mark" "$(get a PROPERTY)" "$pa"
    # The later setup's id replaces the earlier one in the shared window's property.
    expect_eq "property with both" "$(probe marks)" "$w pid=$pb live=1 iconic=0 visible=1"
    go a
    expect_eq "earlier release leaves the later mark" "$(get a PROPERTY_AFTER)" "$pb"
    expect_eq "earlier mutex" "$(probe mutex "$pa")" 0
    expect_eq "marks after the earlier release" "$(probe marks)" "$w pid=$pb live=1 iconic=0 visible=1"
    go b
    expect_eq "later release" "$(get b PROPERTY_AFTER)" 0
    expect_eq "marks after both" "$(probe marks)" ""
}
run_case "two setups in one console window: the later id wins, the earlier release leaves it" tabs

terminal_host() {
    local host pid i
    rm -f "$scratch/host"
    echo host >>"$scratch/names"
    "$KCS_WINE_RUN" "$probe_exe" terminal-host "$(winpath "$scratch/host")" "$(winpath "$scratch/host.end")" \
        </dev/null >/dev/null 2>&1 &
    for ((i = 0; i < 300; i++)); do
        [[ -s $scratch/host ]] && break
        sleep 0.2
    done
    host=$(tr -d '\r\n' <"$scratch/host")
    [[ $host == 0x* ]] || fail "no terminal host window"
    until_eq "terminal host in front" 10 "$host" probe foreground
    windowless_demo t "$app"
    wait_line t READY
    pid=$(get t PID)
    expect_eq "window" "$(get t WINDOW)" "$host"
    expect_eq "marks" "$(probe marks)" "$host pid=$pid live=1 iconic=0 visible=1"
    go t
    expect_eq "marks after release" "$(probe marks)" ""

    # Another window in front when the setup starts: registered, nothing marked.
    plain_in_front
    windowless_demo u "$app"
    wait_line u READY
    expect_eq "registered" "$(get u REGISTERED)" 1
    expect_eq "window" "$(get u WINDOW)" 0x0
    expect_eq "mutex" "$(get u MUTEX)" 0
    expect_eq "marks" "$(probe marks)" ""
}
run_case "a Windows Terminal host window is marked only when it is in front" terminal_host

live_window() {
    demo a "$app"
    wait_line a READY
    local w pid front
    w=$(get a WINDOW) pid=$(get a PID)
    plain_in_front
    front=$(get front WINDOW)
    # Minimised, started as Windows starts it for a link: restored and brought forward.
    expect_eq "minimised" "$(probe minimize "$w")" iconic=1
    open_tool "kestrune-codex-setup://auth/return?code=ABC&state=1" --flag
    until_eq "minimised wizard after the open tool" 10 "property=$pid iconic=0 visible=1 foreground=1" window_state "$w"
    expect_nothing_started
    # Behind another window, started with no arguments: brought forward.
    expect_eq "plain window in front" "$(probe activate "$front")" foreground=1
    expect_eq "wizard behind" "$(window_state "$w")" "property=$pid iconic=0 visible=1 foreground=0"
    open_tool
    until_eq "hidden wizard after the open tool" 10 "property=$pid iconic=0 visible=1 foreground=1" window_state "$w"
    expect_nothing_started
}
run_case "live wizard: restored from minimised and brought forward, nothing started, arguments ignored" live_window

first_of_two() {
    demo a "$app"
    demo b "$app"
    wait_line a READY
    wait_line b READY
    local wa wb first second
    wa=$(get a WINDOW) wb=$(get b WINDOW)
    expect_eq "a minimised" "$(probe minimize "$wa")" iconic=1
    expect_eq "b minimised" "$(probe minimize "$wb")" iconic=1
    plain_in_front
    # The probe enumerates the windows in the same order the open tool will.
    probe marks >"$scratch/marks"
    first=$(sed -n '1s/ .*//p' "$scratch/marks") second=$(sed -n '2s/ .*//p' "$scratch/marks")
    [[ -n $first && -n $second ]] || fail "expected two marks: $(cat "$scratch/marks")"
    open_tool
    until_eq "first window" 10 "iconic=0 visible=1 foreground=1" window_flags "$first"
    expect_eq "second window left alone" "$(window_flags "$second")" "iconic=1 visible=1 foreground=0"
    expect_nothing_started
}
run_case "two live wizards: the first in enumeration order comes forward, the other stays" first_of_two

stale_mark() {
    # The later setup in the shared window ends without releasing, so the window keeps a
    # property naming a process that is gone.
    demo a "$app" --spawn "$(child_flags b) --no-release"
    wait_line a READY
    wait_line b READY
    local w pb record
    w=$(get a WINDOW) pb=$(get b PID)
    touch "$scratch/b.go" "$scratch/b.end"
    until_eq "stale mark" 20 "$w pid=$pb live=0 iconic=0 visible=1" probe marks
    open_tool "kestrune-codex-setup://auth/return?code=ABC"
    for ((i = 0; i < 150 && $(started_records) == 0; i++)); do sleep 0.2; done
    expect_eq "setups started" "$(started_records)" 1
    record=$(find "$app" -maxdepth 1 -name 'started-*.txt')
    expect_eq "arguments" "$(field "$record" ARGC)" 1
    expect_eq "command line" "$(field "$record" CMDLINE)" "\"$(winpath "$app")\\kestrune-codex-setup.exe\""
    expect_eq "working folder" "$(field "$record" CWD)" "$(winpath "$app")"
    expect_eq "console visible" "$(field "$record" CONSOLE_VISIBLE)" 1
    expect_eq "console to itself" "$(field "$record" CONSOLE_PROCESSES)" 1
    [[ $(field "$record" CONSOLE) != "$w" ]] || fail "started in the stale window's console"
    expect_eq "stale window untouched" "$(probe marks)" "$w pid=$pb live=0 iconic=0 visible=1"
}
run_case "stale mark (its process gone): a new setup starts in a console of its own" stale_mark

nothing_running() {
    expect_eq "marks" "$(probe marks)" ""
    open_tool
    for ((i = 0; i < 150 && $(started_records) == 0; i++)); do sleep 0.2; done
    expect_eq "setups started" "$(started_records)" 1
}
run_case "no wizard at all: one new setup starts" nothing_running

tap_end
