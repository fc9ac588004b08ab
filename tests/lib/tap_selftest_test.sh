#!/usr/bin/env bash
# The shared TAP helper (tests/lib/tap.sh) judged from outside: small suites written here use
# it, and their output and exit status are compared with what they must be. This file prints
# its own TAP lines with plain echo, so a broken helper cannot vouch for itself.
set -uo pipefail
cd "$(dirname "$0")/../.."
helper=$PWD/tests/lib/tap.sh
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

n=0
failed=0
verdict() {  # NAME CONDITION-STATUS [DIAGNOSTIC...]
    n=$((n + 1))
    if [[ $2 == 0 ]]; then
        echo "ok $n - $1"
    else
        failed=1
        echo "not ok $n - $1"
        shift 2
        # Every line marked, so that the inner suites' own result lines are never counted.
        printf '%s\n' "$@" | sed 's/^/#   /'
    fi
}

# suite NAME BODY: a suite sourcing the helper; runs it, leaves its output in OUT and its
# exit status in RC.
suite() {
    local file=$work/$1.sh
    { printf 'set -uo pipefail\n. %q\n' "$helper"; printf '%s\n' "$2"; } >"$file"
    RC=0
    OUT=$(bash "$file" 2>&1) || RC=$?
}
# The result line of case N ("ok 2 - ...", "not ok 2 - ...") in OUT.
result() { grep -E "^(not )?ok $1 - " <<<"$OUT" || echo "(no result line $1)"; }
has() { grep -qF -- "$1" <<<"$OUT"; }

suite cases '
first_fails_last_passes() {
    expect_eq "first assertion" 1 2
    [[ a == a ]]
}
middle_fails() {
    true
    [[ x == y ]] || fail "the middle assertion"
    echo fine
}
fails_inside_substitution() {
    local got
    got=$(expect_eq "nested" left right; echo "printed anyway")
    [[ -n $got ]]
}
fails_with_stderr_dropped() {
    fail "a message nobody reads" 2>/dev/null
    true
}
returns_non_zero() { return 3; }
all_pass() {
    expect_eq same 1 1
    [[ b == b ]] || fail "cannot happen"
}
check "first assertion fails, last passes" first_fails_last_passes
check "an assertion in the middle fails" middle_fails
check "an assertion inside a command substitution fails" fails_inside_substitution
check "a failure whose message was redirected away" fails_with_stderr_dropped
check "a case returning non-zero" returns_non_zero
fail "outside any case" 2>/dev/null
check "every assertion passes (after failures before it)" all_pass
check "a command that does not exist" no_such_command_here
tap_end'

verdict "a case whose first assertion fails and whose last succeeds is not ok" \
    "$([[ $(result 1) == "not ok 1 - first assertion fails, last passes" ]]; echo $?)" "$(result 1)"
verdict "the failed assertion's message is shown under the case" \
    "$(has "#   first assertion: got '1', expected '2'"; echo $?)" "$OUT"
verdict "a failed assertion in the middle of a case is not ok" \
    "$([[ $(result 2) == "not ok 2 - "* ]]; echo $?)" "$(result 2)"
verdict "a failed assertion inside \$(...) fails its case" \
    "$([[ $(result 3) == "not ok 3 - "* ]]; echo $?)" "$(result 3)"
verdict "a failed assertion whose stderr went nowhere fails, and its message still shows" \
    "$([[ $(result 4) == "not ok 4 - "* ]] && has "#   a message nobody reads"; echo $?)" "$OUT"
verdict "a case returning non-zero is not ok" \
    "$([[ $(result 5) == "not ok 5 - "* ]]; echo $?)" "$(result 5)"
verdict "failures of earlier cases and outside cases do not leak into a passing case" \
    "$([[ $(result 6) == "ok 6 - every assertion passes (after failures before it)" ]]; echo $?)" "$(result 6)"
verdict "a command that does not exist is not ok" \
    "$([[ $(result 7) == "not ok 7 - "* ]]; echo $?)" "$(result 7)"
verdict "the plan counts every case and the suite exits 1" \
    "$(has $'\n1..7' && [[ $RC == 1 ]]; echo $?)" "exit status $RC" "$OUT"

suite passing '
check "one" true
tap_skip "two" "no display here"
tap_ok "three"
tap_end'
verdict "a suite without failures exits 0, its skipped case marked as skipped" \
    "$([[ $RC == 0 && $OUT == $'ok 1 - one\nok 2 - two # SKIP no display here\nok 3 - three\n1..3' ]]; echo $?)" \
    "exit status $RC" "$OUT"

suite missing '
tap_missing "the program" "build/x.exe"
tap_end'
verdict "a missing program is a failure, not a skip" \
    "$([[ $RC == 1 && $OUT == $'not ok 1 - the program\n#   missing: build/x.exe\n1..1' ]]; echo $?)" \
    "exit status $RC" "$OUT"

suite quoting '
quotes_results() { printf "ok 7 - a quoted line\nnot ok 8 - another\n"; return 1; }
check "quotes" quotes_results
tap_not_ok "direct" "$(printf "first\nok 9 - quoted")"
tap_end'
verdict "diagnostic lines that look like results are all marked with #" \
    "$([[ $OUT == $'not ok 1 - quotes\n#   ok 7 - a quoted line\n#   not ok 8 - another\nnot ok 2 - direct\n#   first\n#   ok 9 - quoted\n1..2' ]]; echo $?)" \
    "$OUT"

suite cleanup "
tap_at_exit 'echo first-registered >>$work/cleanup.log'
tap_at_exit 'echo second-registered >>$work/cleanup.log'
check one true
tap_end"
verdict "exit commands run when the suite ends, latest first" \
    "$([[ $(cat "$work/cleanup.log" 2>/dev/null) == $'second-registered\nfirst-registered' ]]; echo $?)" \
    "$(cat "$work/cleanup.log" 2>/dev/null)"

rm -f "$work/cleanup.log"
printf 'set -uo pipefail\n. %q\ntap_at_exit "echo stopped >>%q"\nsleep 30 &\ntap_at_exit "kill $!"\necho started\nwait\n' \
    "$helper" "$work/cleanup.log" >"$work/stopped.sh"
bash "$work/stopped.sh" >"$work/stopped.out" &
pid=$!
for _ in $(seq 50); do
    grep -q started "$work/stopped.out" 2>/dev/null && break
    sleep 0.1
done
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
verdict "exit commands also run when the suite is stopped by SIGTERM" \
    "$([[ $(cat "$work/cleanup.log" 2>/dev/null) == stopped && $rc != 0 ]]; echo $?)" \
    "exit status $rc" "log: $(cat "$work/cleanup.log" 2>/dev/null)"

echo "1..$n"
exit "$failed"
