# shellcheck shell=bash
# Driving the real setup wizard on a real terminal: the stand-in build of the program runs
# under Wine in a tmux pane, inside the stand-in's private network namespace
# (tools/standin/netns-run), keys go in with send-keys and the screen comes back with
# capture-pane. Sourced by suites; tests/lib/tap.sh must be sourced first.
#
#   wl_init                          a tmux server of this suite's own (ended with the suite)
#   wl_start STATE COLS ROWS [VAR=VALUE...] -- COMMAND [ARGS...]
#                                    a new pane (session "wizard") running COMMAND inside
#                                    the namespace with the VARs set; STATE is an empty
#                                    folder of this run (see "inside" below); the stand-in
#                                    serves WL_DATA when set (a data directory made by
#                                    tools/standin/data-with-package), else the build's
#   wl_screen / wl_history           the visible screen / everything since the pane began
#   wl_last_box                      the latest menu box on the screen and its footer
#   wl_wait_for TEXT [SECONDS]       polls the screen until TEXT shows
#   wl_keys KEYS...                  tmux send-keys into the pane
#   wl_wait_end [SECONDS]            waits for the run to end; prints its exit status
#   wl_ctl METHOD PATH [JSON]        a call to the stand-in's control listener, made inside
#                                    the run's namespace (needs nsenter, that is root)
#
# For runs without a pane (answers piped in, or a pane the suite drives itself):
#   wl_run_script PATH               writes the program PATH: PATH PATCH LOG COMMAND [ARGS...],
#                                    run inside the namespace, applies PATCH (JSON, or empty)
#                                    to the scenario, runs COMMAND (a Ctrl+C meant for it
#                                    does not stop the script), saves the stand-in's request
#                                    log as LOG and exits with COMMAND's status
#   wl_fresh_root NAME               a new, empty data root "$WORK/NAME root"; sets ROOT_UNIX
#                                    and ROOT (its Windows path)
#   wl_has FILE TEXT / wl_lacks FILE TEXT
#                                    fail the case unless / if FILE holds TEXT
#   wl_requests LOG                  a request log as lines "host<TAB>path<TAB>range<TAB>
#                                    status<TAB>fault<TAB>authorization" ("-" for none)
#   wl_leftovers                     up to five files below ROOT_UNIX that a run must never
#                                    leave behind (staging folders, partial downloads,
#                                    temporary files of a save)
#
# Inside the namespace (this file run as a program: bash wizard_lib.sh inside STATE CMD...):
# writes STATE/ns.pid (a process in the namespaces, for wl_ctl), applies STATE/patch.json
# to the scenario when present, sources STATE/before.sh when present, runs CMD, sources
# STATE/after.sh when present, saves the stand-in's request list and log as
# STATE/requests.json and STATE/log.json, and writes CMD's exit status to STATE/rc.

wl_inside() {
    local state=$1 rc
    shift
    echo "$$" >"$state/ns.pid"
    if [[ -s $state/patch.json ]] &&
        ! curl -fsS -X POST "$KCS_STANDIN_CONTROL/scenario" --data-binary "@$state/patch.json" >"$state/patch.out" 2>&1; then
        echo "the scenario patch was refused: $(cat "$state/patch.out")"
        echo 125 >"$state/rc"
        return 125
    fi
    # shellcheck disable=SC1091
    [[ -f $state/before.sh ]] && . "$state/before.sh"
    "$@"
    rc=$?
    # shellcheck disable=SC1091
    [[ -f $state/after.sh ]] && . "$state/after.sh"
    curl -fsS "$KCS_STANDIN_CONTROL/requests" >"$state/requests.json" 2>/dev/null
    curl -fsS "$KCS_STANDIN_CONTROL/log" >"$state/log.json" 2>/dev/null
    echo "$rc" >"$state/rc.tmp" && mv -f -- "$state/rc.tmp" "$state/rc"
    return "$rc"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    [[ ${1:-} == inside ]] || { echo "usage: bash wizard_lib.sh inside STATE COMMAND [ARGS...]" >&2; exit 2; }
    shift
    wl_inside "$@"
    exit
fi

WL_LIB=$(readlink -f -- "${BASH_SOURCE[0]}")
WL_EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
WL_NETNS_RUN=$KCS_REPO/tools/standin/netns-run
WL_SCENARIO=$KCS_REPO/tools/standin/scenarios/demo.json
WL_CONTROL=http://127.0.0.1:8444
WL_STATE=""
WL_DATA=""

# Windows paths of Linux files, through Wine's Z: drive.
wl_winpath() { printf 'Z:%s' "${1//\//\\}"; }

PYTHON=${PYTHON:-/usr/bin/python3}
[[ -x $PYTHON ]] || PYTHON=python3

wl_run_script() {
    cat >"$1" <<'EOF'
#!/usr/bin/env bash
trap : INT
patch=$1 log=$2
shift 2
if [[ -n $patch ]] && ! curl -sSf -X POST "$KCS_STANDIN_CONTROL/scenario" --data-binary "$patch" >/dev/null; then
    echo "the stand-in refused the scenario patch: $patch" >&2
    exit 97
fi
"$KCS_WINE_RUN" "$@"
rc=$?
curl -sSf "$KCS_STANDIN_CONTROL/log" >"$log" || echo "no request log from the stand-in" >&2
exit "$rc"
EOF
    chmod +x "$1"
}

wl_fresh_root() {
    ROOT_UNIX="$WORK/$1 root"
    ROOT=$(wl_winpath "$ROOT_UNIX")
    mkdir -p -- "$ROOT_UNIX"
}

wl_has() { grep -qF -- "$2" "$1" || fail "missing from the output: $2"; }
wl_lacks() { if grep -qF -- "$2" "$1"; then fail "in the output, and should not be: $2"; fi; }

wl_requests() {
    "$PYTHON" -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    fault = (e.get("fault") or {}).get("kind") or "-"
    status = "-" if e["status"] is None else e["status"]
    auth = e.get("authorization") or "-"
    print("\t".join([e["host"], e["path"], e["range"] or "-", str(status), fault, str(auth)]))' "$1"
}

wl_leftovers() {
    find "$ROOT_UNIX" -regextype posix-extended \( -name '.install-*' -o -name '.kestrune-installer-*' \
        -o -name '*.partial' -o -name '.write-*' -o -name '.kestrune-write-*' \
        -o -regex '.*/codex-[0-9a-f]{16}\.tar\.gz' \) | head -n 5
}

# wl_own_prefix NAME: the suite's own Wine prefix build/wineprefix-NAME for the namespace
# runs, cleared of earlier runs' data roots, so that what is found in it afterwards was
# written by this run.
wl_own_prefix() {
    export KCS_NETNS_WINEPREFIX=$KCS_REPO/build/wineprefix-$1
    local users=$KCS_NETNS_WINEPREFIX/drive_c/users
    if [[ -d $users ]]; then
        find "$users" -maxdepth 6 -type d \( -name KestruneCodexOrvik -o -name .KestruneCodexOrvik \) -prune \
            -exec rm -rf -- {} + 2>/dev/null || true
    fi
}

wl_init() {
    WL_SOCK="kcs-wizard-$$"
    # The server leaves its socket file behind.
    tap_at_exit 'wl_tmux kill-server 2>/dev/null; rm -f -- "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$WL_SOCK"'
}

# -u: the panes speak UTF-8 whatever the caller's locale.
wl_tmux() { tmux -u -L "$WL_SOCK" -f /dev/null "$@"; }

wl_start() {
    local state=$1 cols=$2 rows=$3 vars=() cmd
    shift 3
    while (($#)) && [[ $1 != -- ]]; do
        vars+=("$1")
        shift
    done
    shift
    mkdir -p -- "$state"
    rm -f -- "$state/rc" "$state/ns.pid"
    WL_STATE=$state
    local data=()
    [[ -n $WL_DATA ]] && data=(--data "$WL_DATA")
    cmd="cd $(printf '%q' "$KCS_REPO") && $(printf '%q ' env "${vars[@]}" "$WL_NETNS_RUN" "${data[@]}" \
        --scenario "$WL_SCENARIO" --log "$state/standin.log" -- bash "$WL_LIB" inside "$state" "$@")"
    # The pane outlives the run so that the last screen can still be read. The new session
    # comes first: a server left without sessions exits, and a session started then fails.
    wl_tmux new-session -d -s next -x "$cols" -y "$rows" "$cmd; exec sleep 3600" || return 1
    wl_tmux kill-session -t =wizard 2>/dev/null
    wl_tmux rename-session -t =next wizard
}

wl_screen() { wl_tmux capture-pane -p -t wizard; }
wl_history() { wl_tmux capture-pane -p -S - -E - -t wizard; }
# Trailing blank lines of a capture dropped.
wl_trim() { sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# The most recent drawing of a menu box: from its top border to the end of the screen.
wl_last_box() {
    wl_screen | awk '/╭─/ { buf = "" } { buf = buf $0 "\n" } END { printf "%s", buf }' | wl_trim
}

wl_wait_for() {
    local text=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 5; i++)); do
        wl_screen | grep -qF -- "$text" && return 0
        # A run that has ended shows nothing new.
        [[ -s $WL_STATE/rc ]] && { wl_screen | grep -qF -- "$text"; return; }
        sleep 0.2
    done
    return 1
}

# wl_wait_box TEXT [SECONDS]: polls until the latest menu box shows TEXT.
wl_wait_box() {
    local text=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 5; i++)); do
        wl_last_box | grep -qF -- "$text" && return 0
        sleep 0.2
    done
    return 1
}

wl_keys() { wl_tmux send-keys -t wizard "$@"; }

wl_wait_end() {
    local limit=${1:-60} i
    for ((i = 0; i < limit * 5; i++)); do
        [[ -s $WL_STATE/rc ]] && { cat -- "$WL_STATE/rc"; return 0; }
        sleep 0.2
    done
    return 1
}

# wl_inside_run COMMAND...: COMMAND in the run's network and mount namespaces (so Wine
# programs reach the run's wineserver), with the run's Wine prefix.
wl_inside_run() {
    local pid
    pid=$(cat -- "$WL_STATE/ns.pid" 2>/dev/null) || return 1
    nsenter -t "$pid" -n -m env WINEPREFIX="$KCS_NETNS_WINEPREFIX" "$@"
}

wl_ctl() {
    local pid
    pid=$(cat -- "$WL_STATE/ns.pid" 2>/dev/null) || return 1
    nsenter -t "$pid" -n curl -sS -X "$1" ${3:+--data-binary "$3"} "$WL_CONTROL$2"
}

# wl_normalise: a screen with its volatile parts (request ids, user codes, times, download
# speeds, the digest part of runtime folder names) replaced by fixed marks of the same
# width. A token the terminal wrapped onto the next row is still found, and the mark keeps
# the row break where it was, so the layout stays as captured.
wl_normalise() {
    "${PYTHON:-python3}" -c '
import re, sys
text = sys.stdin.read()

def token(cls, n):
    # n characters of cls, possibly broken by one soft wrap anywhere
    return "(?:" + cls + "\n?){" + str(n - 1) + "}" + cls

def after(prefix, cls, n, ch):
    def sub(m):
        return m.group(1) + "".join(c if c == "\n" else ch for c in m.group(2))
    return ("(" + prefix + ")(" + token(cls, n) + ")", sub)

rules = [
    after("request=", "[A-Za-z0-9_-]", 43, "R"),
    after(r"runtimes\\\d+\.\d+\.\d+-", "[0-9a-f]", 12, "h"),
    (r"(?m)^  [A-Z0-9]{8}(?=   \[复制验证码\])", lambda m: "  CCCCCCCC"),
    (token(r"\d", 8) + "-" + token(r"\d", 6) + r"\." + token(r"\d", 9), lambda m: re.sub(r"\d", "#", m.group(0))),
    (r"\d+\.\d\d MB/s", lambda m: "##.## MB/s"),
    # the time a sign-in request has left, counting down while the screen is captured
    (r"剩余 \d+:\d\d", lambda m: re.sub(r"\d", "#", m.group(0))),
]
for pattern, repl in rules:
    text = re.sub(pattern, repl, text)
sys.stdout.write(text)
'
}
