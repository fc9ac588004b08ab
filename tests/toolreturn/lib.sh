# shellcheck shell=bash
# Shared by the return-to-wizard suites (sourced, not run): TAP output, cases that fail on
# any failed check, and a scratch folder laid out as an install: the demo standing in for
# the setup wizard, the real open tool beside it, and a recorder named like the setup
# program so that a start by the open tool leaves a trace.
#
# Uses KCS_BUILD_WINDOWS and KCS_WINE_RUN, with the defaults ./test sets.

. "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"

tools=$KCS_BUILD_WINDOWS/tools
opener=$KCS_BUILD_WINDOWS/bin/kestrune-codex-setup-open.exe
probe_exe=$tools/return_probe.exe

# check NAME FUNCTION...: as the shared check, but the case runs with errexit on, so that
# any failed command, not only a failed assertion, ends it as "not ok".
# (Not inside "if": errexit would be switched off for the whole case there.)
check() {
    local name=$1 out rc
    shift
    rm -f -- "$tap_failures"
    out=$(set -e; "$@" 2>&1)
    rc=$?
    if ((rc == 0)) && [[ ! -s $tap_failures ]]; then
        tap_ok "$name"
    else
        local lines=()
        [[ -n $out ]] && mapfile -t lines <<<"$out"
        ((${#lines[@]} == 0)) && lines=("the case ended with status $rc")
        tap_not_ok "$name" "${lines[@]}"
    fi
    rm -f -- "$tap_failures"
}

# The Windows name Wine gives a Linux path (its Z: drive is the Linux root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Registry data as the probe prints it: UTF-16LE bytes of the text and the closing NUL.
reg_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | xxd -p | tr -d '\n'; printf '0000'; }

probe() { "$KCS_WINE_RUN" "$probe_exe" "$@" </dev/null | tr -d '\r'; }

# field FILE NAME: the value of NAME=... in a demo or recorder report.
field() { sed -n "s/^$2=//p" "$1" | tr -d '\r' | tail -n 1; }

# install DIR [--no-opener]: the demo, the open tool and the recorder in DIR.
install() {
    mkdir -p -- "$1"
    cp -- "$tools/return_demo.exe" "$1/"
    cp -- "$tools/return_started.exe" "$1/kestrune-codex-setup.exe"
    [[ ${2:-} == --no-opener ]] || cp -- "$opener" "$1/"
}

need_built() {
    local f
    for f in "$tools/return_demo.exe" "$tools/return_started.exe" "$probe_exe" "$opener"; do
        [[ -f $f ]] || { echo "$f is not built (windows preset)"; return 1; }
    done
}
