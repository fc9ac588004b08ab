#!/usr/bin/env bash
# Installations of a 16 MB channel package over slow and broken lines: inside the
# stand-in's own network namespace, loopback limited to 8 Mbit/s (tc tbf), alone, with the
# connection cut after every 4 MiB, and with download attempts limited to a few seconds so
# that the installation takes several attempts and a second run. Each must finish, and the
# hosts must have sent the package's bytes once: the download requests' body bytes add up
# to the package size, plus at most one probe window for each request that continued the
# file (bytes that were on their way when an attempt ended). The route probes' samples are
# counted apart.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/install/lib.sh

VERSION=0.160.0
WINDOW=65536  # one quick probe's sample

if [[ ${1-} == --inside ]]; then
    # In the namespace: the line's rate, then the rows in one Wine start. The packets of
    # a real line: loopback's own 64 KiB ones exceed the bucket, and a Wine program's
    # connection, which gets segments that large, then stalls for good.
    ip link set dev lo mtu 1500 || exit 3
    tc qdisc add dev lo root tbf rate 8mbit burst 32kbit latency 400ms || exit 3
    exec "$WINE_RUN" "$STEP" --port 443 --control 18470 --data "$2" --work "$3" \
        --scenario "{\"channel\":{\"version\":\"$VERSION\"}}" <"$4"
fi

need_step_tool
if ! unshare --net --mount true 2>/dev/null; then
    tap_skip "link profiles" "cannot make network namespaces here (needs root)"
    tap_end
fi
export KCS_NETNS_WINEPREFIX=$KCS_REPO/build/wineprefix-links

DATA=$scratch/data
make_data "$DATA" "$VERSION" $((16 * 1000 * 1000))

PKG=/docs/downloads/installers/codex-runtime/$VERSION/*
work=$scratch/work
mkdir -p "$work"
table=$scratch/table.tsv
{
    printf 'rate\trecommended\t-\n'
    printf 'cuts\trecommended\t{"path":"%s","kind":"close","after":%d}\n' "$PKG" $((4 * MIB))
    # A host trickling at 500 kB/s and attempts of 12 s: the first run's three attempts
    # (the first one mostly measuring the hosts) bring about 13 of the 16 MB.
    slow=$(printf '{"path":"%s","kind":"slow","rate":500000}' "$PKG")
    printf 'attempts-first@attempts\trecommended\t%s\t12000\n' "$slow"
    printf 'attempts-second@attempts\trecommended\t%s\t12000\n' "$slow"
    printf 'attempts-third@attempts\trecommended\t%s\t12000\n' "$slow"
} >"$table"

step_out=$scratch/out.tsv
started=$SECONDS
tools/standin/netns-run --data "$DATA" --server "$STANDIN_SERVER" --control-port 18470 --log "$scratch/server.log" \
    -- bash "$0" --inside "$(winpath "$DATA")" "$(winpath "$work")" "$table" >"$step_out" 2>"$scratch/step.err"
status=$?
echo "# $((SECONDS - started)) s in the namespace, exit status $status; package $SIZE bytes"
awk -F'\t' '$1 == "row" { printf "# %-26s %-8s %12s download %10s probes %3s resumed  %s | %s\n", $2, $4, $6, $7, $8, $10, $5 }' "$step_out"

row_of() { awk -F'\t' -v id="$1" '$1 == "row" && $2 == id' "$step_out"; }
field_of() { row_of "$1" | cut -f"$2"; }

# The row's outcome and its bytes: download bytes within size + one window per resumed
# request; nothing left but what the outcome keeps.
served_once() {
    local bytes=$1 resumed=$2 bound
    bound=$((SIZE + resumed * WINDOW))
    ((bytes >= SIZE)) || fail "the hosts sent $bytes bytes of the download, less than the package ($SIZE)"
    ((bytes <= bound)) || fail "the hosts sent $bytes bytes of the download for $resumed resumed requests; at most $bound"
}

finished() {
    local id=$1 line
    line=$(row_of "$id")
    [[ -n $line ]] || { fail "no result for $id (exit status $status): $(tail -n 5 "$scratch/step.err")"; return; }
    expect_eq "outcome of $id ($(field_of "$id" 5))" "$(field_of "$id" 4)" ok
    expect_eq "size" "$(field_of "$id" 9)" "$SIZE"
    expect_eq "files left" "$(field_of "$id" 10)" -
}

at_8_mbit() {
    finished rate
    served_once "$(field_of rate 6)" "$(field_of rate 8)"
}

cut_every_4_mib() {
    finished cuts
    local resumed
    resumed=$(field_of cuts 8)
    # 16 MB in pieces of 4 MiB: the first request and at least three that continue.
    ((resumed >= 3)) || fail "only $resumed requests continued the file"
    served_once "$(field_of cuts 6)" "$resumed"
}

several_attempts_and_runs() {
    local first_outcome bytes=0 resumed=0 id
    first_outcome=$(field_of attempts-first@attempts 4)
    expect_eq "the first run (its attempts too short for the package)" "$first_outcome" message
    [[ $(field_of attempts-first@attempts 10) =~ \.kestrune-installer-[0-9a-f]{64}-$SIZE\.partial ]] ||
        fail "the first run kept no partial file: $(field_of attempts-first@attempts 10)"
    # The later runs go on until one finishes; each continues the kept file.
    local done=""
    for id in attempts-first@attempts attempts-second@attempts attempts-third@attempts; do
        [[ -n $(row_of "$id") ]] || break
        bytes=$((bytes + $(field_of "$id" 6)))
        resumed=$((resumed + $(field_of "$id" 8)))
        if [[ $(field_of "$id" 4) == ok ]]; then
            done=$id
            break
        fi
    done
    [[ -n $done && $done != attempts-first@attempts ]] || fail "no later run finished the installation"
    [[ -n $done ]] && expect_eq "files left after $done" "$(field_of "$done" 10)" -
    ((resumed >= 1)) || fail "no request continued the kept file"
    served_once "$bytes" "$resumed"
}

check "8 Mbit/s: the installation finishes, every byte sent once" at_8_mbit
check "8 Mbit/s, cut every 4 MiB: continued after each cut, every byte sent once" cut_every_4_mib
check "8 Mbit/s, a slow host, 12 s attempts: finished by a later run from the kept bytes, every byte sent once" several_attempts_and_runs
tap_end
