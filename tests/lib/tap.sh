# TAP output shared by every shell suite (sourced, not run), and where the build lives.
#
# Cases:
#   check NAME COMMAND [ARGS...]   one case. COMMAND (usually a function) runs in a subshell
#                                  with its output captured; the case fails when COMMAND
#                                  returns non-zero OR when any assertion inside it failed,
#                                  wherever it stood (first line, inside $(...), in a loop).
#   fail MESSAGE                   a failed assertion: records it for the running case,
#                                  prints MESSAGE on standard error and returns 1, so that
#                                  `cond || fail ...` also stops a `&&` chain.
#   expect_eq WHAT ACTUAL EXPECTED an equality assertion built on fail.
#
# Result lines, for suites that decide a case themselves:
#   tap_ok NAME | tap_not_ok NAME [DIAGNOSTIC-LINES...] | tap_skip NAME REASON
#   tap_missing NAME WHAT          not ok: something the suite needs was not built. A
#                                  missing program is a failure, never a skip; skip only
#                                  for what this machine cannot offer (no root, no display).
#   tap_end                        prints the plan and exits: 0 only when no case failed.
#   tap_bail MESSAGE               stops the suite at once ("Bail out!", exit status 1).
#
# Clean-up: tap_at_exit COMMAND runs COMMAND when the suite ends, also when it is stopped by
# SIGINT or SIGTERM (./test's time limit). Suites use it instead of their own EXIT trap,
# which would replace this one.
#
# ./test sets KCS_BUILD_HOST, KCS_BUILD_WINDOWS, KCS_BUILD_STANDIN and KCS_WINE_RUN; run by
# hand, a suite gets the same defaults below, as absolute paths.

[[ -n ${TAP_LIB_LOADED:-} ]] && return 0
TAP_LIB_LOADED=1

KCS_REPO=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
KCS_BUILD_HOST=${KCS_BUILD_HOST:-$KCS_REPO/build/host}
KCS_BUILD_WINDOWS=${KCS_BUILD_WINDOWS:-$KCS_REPO/build/windows}
KCS_BUILD_STANDIN=${KCS_BUILD_STANDIN:-$KCS_BUILD_WINDOWS/standin}
KCS_WINE_RUN=${KCS_WINE_RUN:-$KCS_REPO/scripts/wine-run}
export KCS_BUILD_HOST KCS_BUILD_WINDOWS KCS_BUILD_STANDIN KCS_WINE_RUN

tap_count=0
tap_failed=0
tap_exit_commands=()
# Failed assertions of the running case land here: the case runs in a subshell, and a file
# is the one thing every nested subshell of it can still reach.
TAP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kcs-tap.XXXXXX")
tap_failures=$TAP_DIR/failures

tap_run_exit_commands() {
    local c
    for c in "${tap_exit_commands[@]}"; do
        eval "$c" || true
    done
    rm -rf -- "$TAP_DIR"
}
# Bash runs the EXIT trap also when SIGINT or SIGTERM ends the script.
trap tap_run_exit_commands EXIT

# tap_at_exit COMMAND: run at the end, the latest registered first.
tap_at_exit() { tap_exit_commands=("$1" "${tap_exit_commands[@]}"); }

tap_ok() {
    tap_count=$((tap_count + 1))
    echo "ok $tap_count - $1"
}

tap_not_ok() {
    tap_count=$((tap_count + 1))
    tap_failed=$((tap_failed + 1))
    echo "not ok $tap_count - $1"
    shift
    # Every line of every diagnostic is marked, so that a screen or an output quoted here
    # can never pass for a result line.
    (($#)) && printf '%s\n' "$@" | sed 's/^/#   /'
    return 0
}

tap_skip() {
    tap_count=$((tap_count + 1))
    echo "ok $tap_count - $1 # SKIP $2"
}

tap_missing() { tap_not_ok "$1" "missing: $2"; }

tap_end() {
    echo "1..$tap_count"
    ((tap_failed == 0)) && exit 0
    exit 1
}

tap_bail() {
    echo "Bail out! $*"
    exit 1
}

fail() {
    printf '%s\n' "$*" >&2
    printf '%s\n' "$*" >>"$tap_failures"
    return 1
}

expect_eq() {
    [[ $2 == "$3" ]] || fail "$1: got '$2', expected '$3'"
}

check() {
    local name=$1 out status=0
    shift
    rm -f -- "$tap_failures"
    out=$("$@" 2>&1) || status=$?
    if ((status == 0)) && [[ ! -s $tap_failures ]]; then
        tap_ok "$name"
    else
        local lines=()
        [[ -n $out ]] && mapfile -t lines <<<"$out"
        # An assertion whose message went nowhere (its stderr was redirected) still shows.
        if [[ -z $out && -s $tap_failures ]]; then
            mapfile -t lines <"$tap_failures"
        fi
        ((${#lines[@]} == 0)) && lines=("the case ended with status $status")
        tap_not_ok "$name" "${lines[@]}"
    fi
    rm -f -- "$tap_failures"
}
