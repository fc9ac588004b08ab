#!/usr/bin/env bash
# Benchmark, run by hand: saving a 512 MiB installer from the stand-in with SaveArtifact
# (download and verification) against `curl -o` alone of the same file, round after round
# in the same run; and the program's SHA-256 of that file against `openssl dgst -sha256`,
# natively, and under Wine.
#
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench --target download_bench
#   cmake --build --preset windows --target download_bench      # for the Wine figure
#   tests/bench/download_bench.sh
#
# Prints the times side by side, their ratio (ours / curl's), our peak resident memory, and
# the hash rates with their ratio. Nothing here is a pass/fail check.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

NATIVE=${BENCH_NATIVE:-build/bench/tests/download_bench}
WINDOWS=${BENCH_WINDOWS:-build/windows/tests/download_bench.exe}
MIB=${BENCH_MIB:-512}
ROUNDS=${BENCH_ROUNDS:-3}
[[ -x $NATIVE ]] || { echo "build $NATIVE first (see the top of this script)" >&2; exit 1; }
if why=$(standin_missing); then
    echo "$why" >&2
    exit 1
fi

ORIGINAL=$(cd "$STANDIN_DATA" && pwd)
DATA=$scratch/data
mkdir -p "$DATA/installers/bench"
for f in "$ORIGINAL"/*; do
    [[ $(basename "$f") == installers ]] || ln -s "$f" "$DATA/"
done
echo "making a $MIB MiB installer..."
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$DATA/installers/bench/big.bin"
SIZE=$(stat -c %s "$DATA/installers/bench/big.bin")
SHA=$(sha256_of "$DATA/installers/bench/big.bin")
STANDIN_DATA=$DATA
start_server
URL=https://$DOWNLOAD_HOST/docs/downloads/installers/bench/big.bin
# The server learns the file's digest on the first request; that is not part of the race.
https -r 0-0 -o /dev/null "$URL"

now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }
# min A B: the smaller (A when B is empty).
min() { if [[ -z $2 ]] || (($(echo "$1 < $2" | bc -l))); then echo "$1"; else echo "$2"; fi; }
best_ours="" best_curl="" best_flushed="" peak_rss=0
printf '%-6s %10s %14s %10s %16s %7s %9s\n' round "curl -o" "curl + fsync" ours "(transfer, tail)" ratio "peak RSS"
for round in $(seq "$ROUNDS"); do
    rm -f "$scratch/ours.bin" "$scratch/curl.bin"
    # curl alone, then ours, in every round.
    t0=$(now)
    https -o "$scratch/curl.bin" "$URL"
    t1=$(now)
    # SaveArtifact also flushes the file to the disk before it renames it; curl does not.
    sync -d "$scratch/curl.bin"
    t2=$(now)
    rm -f "$scratch/curl.bin"
    out=$("$NATIVE" save "$HTTPS_PORT" "$CA" "$URL" "$SIZE" "$SHA" "$scratch/ours.bin")
    ours=$(sed -n 's/.*seconds=\([0-9.]*\) .*/\1/p' <<<"$out")
    transfer=$(sed -n 's/.*transfer=\([0-9.]*\).*/\1/p' <<<"$out")
    tail_s=$(sed -n 's/.*tail=\([0-9.]*\).*/\1/p' <<<"$out")
    rss=$(sed -n 's/.*peak_rss_kib=\([0-9-]*\).*/\1/p' <<<"$out")
    curl_s=$(calc "$t1 - $t0")
    flushed=$(calc "$t2 - $t0")
    printf '%-6s %9.2fs %13.2fs %9.2fs %16s %7.3f %6.1f MiB\n' "$round" "$curl_s" "$flushed" "$ours" \
        "($(printf '%.2f, %.3f' "$transfer" "$tail_s"))" "$(calc "$ours / $curl_s")" "$(calc "$rss / 1024")"
    best_ours=$(min "$ours" "$best_ours")
    best_curl=$(min "$curl_s" "$best_curl")
    best_flushed=$(min "$flushed" "$best_flushed")
    ((rss > peak_rss)) && peak_rss=$rss
done
printf 'best of %d: curl -o %.2f s, ours %.2f s, ratio %.3f (goal <= 1.05); against curl + fsync %.2f s, ratio %.3f; peak RSS %.1f MiB (goal <= 20)\n' \
    "$ROUNDS" "$best_curl" "$best_ours" "$(calc "$best_ours / $best_curl")" "$best_flushed" \
    "$(calc "$best_ours / $best_flushed")" "$(calc "$peak_rss / 1024")"

# Hashing the same file (in the page cache): processor time in user mode, best of the
# rounds, so that the other work on the machine counts for neither.
FILE=$scratch/ours.bin
TIMEFORMAT=%U
best_openssl="" best_native="" best_wine=""
for round in $(seq "$ROUNDS"); do
    t=$({ time openssl dgst -sha256 "$FILE" >"$scratch/dgst.out"; } 2>&1)
    [[ $(awk '{print $NF}' "$scratch/dgst.out") == "$SHA" ]] || { echo "openssl computed another digest" >&2; exit 1; }
    best_openssl=$(min "$t" "$best_openssl")
    out=$("$NATIVE" hashfile "$FILE")
    [[ $out == *"digest=$SHA"* ]] || { echo "hashfile computed another digest: $out" >&2; exit 1; }
    best_native=$(min "$(sed -n 's/.*cpu=\([0-9.]*\).*/\1/p' <<<"$out")" "$best_native")
    if [[ -f $WINDOWS ]]; then
        out=$("$KCS_WINE_RUN" "$WINDOWS" hashfile "Z:${FILE//\//\\}" | tr -d '\r')
        [[ $out == *"digest=$SHA"* ]] || { echo "hashfile under Wine computed another digest: $out" >&2; exit 1; }
        best_wine=$(min "$(sed -n 's/.*cpu=\([0-9.]*\).*/\1/p' <<<"$out")" "$best_wine")
    fi
done
gbps() { calc "$SIZE / $1 / 1000000000"; }
printf 'SHA-256 of the %d MiB file: openssl dgst %.2f GB/s, ours %.2f GB/s natively, ratio %.2f (goal >= 0.9)\n' \
    "$MIB" "$(gbps "$best_openssl")" "$(gbps "$best_native")" "$(calc "$best_openssl / $best_native")"
if [[ -n $best_wine ]]; then
    printf 'SHA-256 under Wine: ours %.2f GB/s, ratio to openssl natively %.2f\n' \
        "$(gbps "$best_wine")" "$(calc "$best_openssl / $best_wine")"
else
    echo "no $WINDOWS: build it with the windows preset for the Wine figure"
fi
rm -f "$scratch/ours.bin"
