#!/usr/bin/env bash
# Benchmark, run by hand: saving a 1 GiB installer from the stand-in with SaveArtifact
# against `curl -o` followed by `openssl dgst -sha256` of the same file, in the same run;
# and the program's SHA-256 against `openssl speed`, natively and under Wine.
#
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench --target download_bench
#   cmake --build --preset windows --target download_bench      # for the Wine figure
#   tests/bench/download_bench.sh
#
# Prints the times, their ratio (ours / theirs), our peak resident memory, and the hash
# rates with their ratio. Nothing here is a pass/fail check.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

NATIVE=${BENCH_NATIVE:-build/bench/tests/download_bench}
WINDOWS=${BENCH_WINDOWS:-build/windows/tests/download_bench.exe}
MIB=${BENCH_MIB:-1024}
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
best_ours=""
best_theirs=""
best_flushed=""
for round in $(seq "$ROUNDS"); do
    rm -f "$scratch/ours.bin" "$scratch/curl.bin"
    out=$("$NATIVE" save "$HTTPS_PORT" "$CA" "$URL" "$SIZE" "$SHA" "$scratch/ours.bin")
    ours=$(sed -n 's/.*seconds=\([0-9.]*\) .*/\1/p' <<<"$out")
    ours_transfer=$(sed -n 's/.*transfer=\([0-9.]*\).*/\1/p' <<<"$out")
    rss=$(sed -n 's/.*peak_rss_kib=\([0-9-]*\).*/\1/p' <<<"$out")
    t0=$(now)
    https -o "$scratch/curl.bin" "$URL"
    tm=$(now)
    digest=$(openssl dgst -sha256 "$scratch/curl.bin" | awk '{print $NF}')
    t1=$(now)
    # SaveArtifact also flushes the file to the disk before it renames it; curl does not.
    sync -d "$scratch/curl.bin"
    t2=$(now)
    [[ $digest == "$SHA" ]] || { echo "curl's copy has another digest" >&2; exit 1; }
    theirs=$(echo "$t1 - $t0" | bc -l)
    flushed=$(echo "$t2 - $t0" | bc -l)
    printf 'round %d: SaveArtifact %.2f s (transfer %.2f), curl + openssl %.2f s (curl %.2f; + fsync %.2f), ratio %.3f (%.3f against + fsync), peak RSS %.1f MiB\n' \
        "$round" "$ours" "$ours_transfer" "$theirs" "$(echo "$tm - $t0" | bc -l)" "$flushed" \
        "$(echo "$ours / $theirs" | bc -l)" "$(echo "$ours / $flushed" | bc -l)" "$(echo "$rss / 1024" | bc -l)"
    if [[ -z $best_flushed ]] || (($(echo "$flushed < $best_flushed" | bc -l))); then best_flushed=$flushed; fi
    if [[ -z $best_ours ]] || (($(echo "$ours < $best_ours" | bc -l))); then best_ours=$ours; fi
    if [[ -z $best_theirs ]] || (($(echo "$theirs < $best_theirs" | bc -l))); then best_theirs=$theirs; fi
done
printf 'best of %d: SaveArtifact %.2f s, curl + openssl %.2f s, ratio %.3f (goal <= 1.10); with fsync %.2f s, ratio %.3f\n' \
    "$ROUNDS" "$best_ours" "$best_theirs" "$(echo "$best_ours / $best_theirs" | bc -l)" "$best_flushed" \
    "$(echo "$best_ours / $best_flushed" | bc -l)"
rm -f "$scratch/ours.bin" "$scratch/curl.bin"

# Hashing: the program's SHA-256 over memory against openssl's best block size.
speed=$(openssl speed -evp sha256 -bytes 16384 -seconds 3 2>/dev/null | awk '/^sha256/ {print $NF}')
openssl_gbps=$(echo "${speed%k} * 1000 / 1000000000" | bc -l)
ours_native=$("$NATIVE" hash 4096 | sed -n 's/.*gbps=\([0-9.]*\).*/\1/p')
printf 'SHA-256: ours %.2f GB/s native, openssl %.2f GB/s, ratio %.2f (goal >= 0.8)\n' \
    "$ours_native" "$openssl_gbps" "$(echo "$ours_native / $openssl_gbps" | bc -l)"
if [[ -f $WINDOWS ]]; then
    ours_wine=$("$KCS_WINE_RUN" "$WINDOWS" hash 4096 | tr -d '\r' | sed -n 's/.*gbps=\([0-9.]*\).*/\1/p')
    printf 'SHA-256: ours %.2f GB/s under Wine, ratio to openssl %.2f\n' \
        "$ours_wine" "$(echo "$ours_wine / $openssl_gbps" | bc -l)"
else
    echo "no $WINDOWS: build it with the windows preset for the Wine figure"
fi
