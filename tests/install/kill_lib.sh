# Kill trials (sourced, not run): a first run (installation of a 16 MB channel package,
# then the save of everything a later start needs) killed at a chosen point with SIGKILL,
# then a second run on the same data root. Used by kill_trials_test.sh (a few points, in
# ./test) and kill-trials (every point, by hand).

. "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"

KILL_VERSION=0.160.0
export WINEPREFIX=$KCS_REPO/build/wineprefix-kill
WINESERVER=/usr/lib/wine/wineserver64
[[ -x $WINESERVER ]] || WINESERVER=/usr/lib/wine/wineserver
[[ -x $WINESERVER ]] || WINESERVER=$(command -v wineserver || true)

# Starts the service with a data directory of the suite's own; sets DATA, SIZE.
kill_setup() {
    need_step_tool
    DATA=$scratch/data
    make_data "$DATA" "$KILL_VERSION" $((16 * 1000 * 1000))
    STANDIN_DATA=$DATA start_server
    KILL_WORK=$scratch/work
    mkdir -p "$KILL_WORK"
}

# run_step NAME@ROOT RULE OUT: one full run of the step tool, in the background; sets
# STEP_PID.
run_step() {
    printf '%s\tfull\t%s\n' "$1" "$2" >"$scratch/table-$1"
    "$WINE_RUN" "$STEP" --port "$HTTPS_PORT" --control "${CONTROL##*:}" --data "$(winpath "$DATA")" \
        --work "$(winpath "$KILL_WORK")" --scenario "{\"channel\":{\"version\":\"$KILL_VERSION\"}}" --short \
        <"$scratch/table-$1" >"$3" 2>&1 &
    STEP_PID=$!
}

# kill_trial POINT: sets TRIAL (one line of the table: point, hit, what the killed run left,
# what the second run asked for, its outcome, what stayed behind) and TRIAL_PROBLEMS
# (empty when the trial went as it must).
kill_trial() {
    local point=$1 root hit partial staged runtime config range asked outcome left problems=()
    root=$KILL_WORK/$point
    rm -rf -- "$root"
    # The package trickles, so that the points of the download can be met.
    run_step "first@$point" "{\"path\":\"/docs/downloads/installers/codex-runtime/$KILL_VERSION/*\",\"kind\":\"slow\",\"rate\":4000000}" \
        "$scratch/first-$point.out"
    hit=$("$PYTHON" tests/install/kill_at.py "$STEP_PID" "$root" "$point" "$SIZE")
    wait "$STEP_PID" 2>/dev/null
    # What the killed program started (the CLI's probes) ends with it.
    [[ -n $WINESERVER ]] && timeout 60 "$WINESERVER" -w
    partial=$(find "$root" -name "*.partial" -printf '%s\n' 2>/dev/null | head -n 1)
    staged=$(find "$root/runtimes" -maxdepth 1 -name '.install-*' ! -name '*.lock' 2>/dev/null | wc -l)
    runtime=$(find "$root/runtimes" -mindepth 1 -maxdepth 1 ! -name '.*' 2>/dev/null | wc -l)
    config=no
    [[ -f $root/codex-home/config.toml ]] && config=yes

    run_step "again@$point" - "$scratch/again-$point.out"
    wait "$STEP_PID"
    outcome=$(awk -F'\t' '$1 == "row" { print $4 }' "$scratch/again-$point.out")
    # The second run's download requests (the probes' closed ranges left out).
    asked=$(control GET /log | "$PYTHON" -c '
import json, sys
out = []
for e in json.load(sys.stdin):
    if "/installers/" not in e["path"] or e["path"].endswith("stable.json"):
        continue
    r = e.get("range") or ""
    if r == "" or r.endswith("-"):
        out.append(r or "whole")
print(" ".join(out) or "none")')
    left=$(cd "$root" 2>/dev/null && find . \( -name '.install-*' -o -name '*.partial' -o -name '*.versions' \
        -o -name '.write-*' -o -name '.kestrune-write-*' -o -name '.kestrune-installer-write-*' \) -printf '%P ' | sed 's/ $//')

    [[ $outcome == ok ]] || problems+=("the second run ended with '$outcome': $(tail -n 3 "$scratch/again-$point.out")")
    [[ -z $left ]] || problems+=("left behind: $left")
    # Where the killed run stopped is where the second one goes on.
    if [[ -n $partial && $partial -gt 0 && $partial -lt $SIZE ]]; then
        [[ ${asked%% *} == "bytes=$partial-" ]] ||
            problems+=("the kept $partial bytes were not continued: the second run asked for $asked")
    elif [[ -n $partial && $partial -eq $SIZE ]] || ((runtime > 0 || staged > 0)); then
        [[ $asked == none ]] || problems+=("the package was complete, yet the second run asked for $asked")
    fi
    [[ $point == download:* && $hit == hit && -z $partial ]] && problems+=("killed during the download, no partial file was kept")
    TRIAL=$(printf '%-14s %-6s partial=%-9s staging=%s runtime=%s config=%-3s | again: %-3s asked %-18s | left: %s' \
        "$point" "$hit" "${partial:-none}" "$staged" "$runtime" "$config" "${outcome:-?}" "$asked" "${left:-nothing}")
    TRIAL_PROBLEMS=$(printf '%s\n' "${problems[@]}")
    [[ ${#problems[@]} -eq 0 ]] && TRIAL_PROBLEMS=""
}
