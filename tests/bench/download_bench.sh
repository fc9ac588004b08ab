#!/usr/bin/env bash
# Benchmark, run by hand: saving a 512 MiB installer from the stand-in with SaveArtifact
# (download and verification) against `curl -o` alone of the same file, round after round
# in the same run, twice: at loopback's full speed, and over a link the stand-in holds to
# BENCH_LINK_MIBPS (default 128 MiB/s, a fast line); and the program's SHA-256 of that file
# against `openssl dgst -sha256`, natively, and under Wine.
#
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench --target download_bench kestrune-standin
#   cmake --build --preset windows --target download_bench      # for the Wine figure
#   tests/bench/download_bench.sh
#
# Prints the times side by side, their ratio (ours / curl's), our peak resident memory, the
# processor time each side and the server used, and the hash rates with their ratio.
# Nothing here is a pass/fail check.
#
# At full speed on loopback the server runs on the same machine: what the two clients and
# the server ask of the processors together is printed beside the cores there are, since
# the hash can only hide behind the transfer on a core that is otherwise idle.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

NATIVE=${BENCH_NATIVE:-build/bench/tests/download_bench}
WINDOWS=${BENCH_WINDOWS:-build/windows/tests/download_bench.exe}
MIB=${BENCH_MIB:-512}
ROUNDS=${BENCH_ROUNDS:-3}
LINK_MIBPS=${BENCH_LINK_MIBPS:-128}
# The optimised server when it is built: the host preset's is a debug build.
[[ -x build/bench/bin/kestrune-standin ]] && STANDIN_SERVER=$PWD/build/bench/bin/kestrune-standin
STANDIN_SERVER=${BENCH_SERVER:-$STANDIN_SERVER}
[[ -x $NATIVE ]] || { echo "build $NATIVE first (see the top of this script)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian: apt install time)" >&2; exit 1; }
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
URL_PATH=/docs/downloads/installers/bench/big.bin
URL=https://$DOWNLOAD_HOST$URL_PATH
# The server learns the file's digest on the first request; that is not part of the race.
https -r 0-0 -o /dev/null "$URL"

now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }
# better A B: whether A is below B (or B is empty); min A B: the smaller of the two.
better() { [[ -z $2 ]] || (($(echo "$1 < $2" | bc -l))); }
min() { if better "$1" "$2"; then echo "$1"; else echo "$2"; fi; }
TICK=$(getconf CLK_TCK)
# Processor seconds the server has used so far.
server_cpu() { awk -v t="$TICK" '{printf "%.2f", ($14 + $15) / t}' "/proc/$server_pid/stat"; }
# timed OUT-FILE COMMAND...: runs it and writes its user + system processor seconds.
timed() { local out=$1; shift; /usr/bin/time -f '%U %S' -o "$out" "$@"; }
cpu_of() { awk '{printf "%.2f", $1 + $2}' "$1"; }

# race TITLE: the rounds of one series and their summary.
race() {
    local best_ours="" best_curl="" best_flushed="" peak_rss=0 round
    local cpu_curl="" cpu_ours="" srv_curl="" srv_ours=""
    echo
    echo "$1"
    printf '%-6s %10s %14s %10s %26s %7s %9s\n' round "curl -o" "curl + fsync" ours "(transfer, tail, flush)" ratio "peak RSS"
    for round in $(seq "$ROUNDS"); do
        rm -f "$scratch/ours.bin" "$scratch/curl.bin"
        # curl alone, then ours, in every round.
        local s0 t0 t1 t2 s1 s2 out
        s0=$(server_cpu)
        t0=$(now)
        timed "$scratch/curl.cpu" curl -sS --cacert "$CA" --connect-to "::127.0.0.1:$HTTPS_PORT" -o "$scratch/curl.bin" "$URL"
        t1=$(now)
        s1=$(server_cpu)
        # SaveArtifact also flushes the file to the disk before it renames it; curl does not.
        sync -d "$scratch/curl.bin"
        t2=$(now)
        rm -f "$scratch/curl.bin"
        s2=$(server_cpu)
        out=$(timed "$scratch/ours.cpu" "$NATIVE" save "$HTTPS_PORT" "$CA" "$URL" "$SIZE" "$SHA" "$scratch/ours.bin")
        local ours transfer tail_s rss curl_s flushed
        ours=$(sed -n 's/.*seconds=\([0-9.]*\) .*/\1/p' <<<"$out")
        transfer=$(sed -n 's/.*transfer=\([0-9.]*\).*/\1/p' <<<"$out")
        tail_s=$(sed -n 's/.*tail=\([0-9.]*\).*/\1/p' <<<"$out")
        rss=$(sed -n 's/.*peak_rss_kib=\([0-9-]*\).*/\1/p' <<<"$out")
        curl_s=$(calc "$t1 - $t0")
        flushed=$(calc "$t2 - $t0")
        printf '%-6s %9.2fs %13.2fs %9.2fs %26s %7.3f %6.1f MiB\n' "$round" "$curl_s" "$flushed" "$ours" \
            "($(printf '%.2f, %.3f, %.3f' "$transfer" "$tail_s" "$(calc "$ours - $transfer - $tail_s")"))" \
            "$(calc "$ours / $curl_s")" "$(calc "$rss / 1024")"
        if better "$ours" "$best_ours"; then
            cpu_ours=$(cpu_of "$scratch/ours.cpu")
            srv_ours=$(calc "$(server_cpu) - $s2")
        fi
        if better "$curl_s" "$best_curl"; then
            cpu_curl=$(cpu_of "$scratch/curl.cpu")
            srv_curl=$(calc "$s1 - $s0")
        fi
        best_ours=$(min "$ours" "$best_ours")
        best_curl=$(min "$curl_s" "$best_curl")
        best_flushed=$(min "$flushed" "$best_flushed")
        ((rss > peak_rss)) && peak_rss=$rss
    done
    printf 'best of %d: curl -o %.2f s, ours %.2f s, ratio %.3f (goal <= 1.05); against curl + fsync %.2f s, ratio %.3f; peak RSS %.1f MiB (goal <= 20)\n' \
        "$ROUNDS" "$best_curl" "$best_ours" "$(calc "$best_ours / $best_curl")" "$best_flushed" \
        "$(calc "$best_ours / $best_flushed")" "$(calc "$peak_rss / 1024")"
    printf 'processor seconds in those best rounds: curl %.2f + server %.2f = %.2f in %.2f s; ours %.2f + server %.2f = %.2f in %.2f s; %d cores\n' \
        "$cpu_curl" "$srv_curl" "$(calc "$cpu_curl + $srv_curl")" "$best_curl" \
        "$cpu_ours" "$srv_ours" "$(calc "$cpu_ours + $srv_ours")" "$best_ours" "$(nproc)"
}

race "full speed on loopback"
control POST /scenario "{\"faults\":[{\"kind\":\"slow\",\"rate\":$((LINK_MIBPS * 1024 * 1024)),\"path\":\"$URL_PATH\"}]}" >/dev/null
race "over a link of $LINK_MIBPS MiB/s"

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
