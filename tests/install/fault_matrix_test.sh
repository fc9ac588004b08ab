#!/usr/bin/env bash
# The fault matrix: every fault kind of the stand-in service over the steps of a first run
# that talk to the network (the runtime channel, the package download, the route probes,
# the built-in package, the API key check and the browser sign-in), each step run alone by
# tools/install_step.exe under Wine, all rows in one Wine start. Each row must end in a
# working installation (or key, or token) or in a clear Chinese message, with nothing left
# half-written and no byte of the package fetched more often than the row's fault forces.
#
# Prints the table (fault, phase, outcome, bytes fetched / package size, files left) and
# one TAP case per row.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/install/lib.sh

export WINEPREFIX=$KCS_REPO/build/wineprefix-faults
need_step_tool
start_server

CH=/docs/downloads/installers/codex-runtime/channel/stable.json
PKG=/docs/downloads/installers/codex-runtime/$CHANNEL_VERSION/*
MSIX=/docs/downloads/installers/codex-runtime/windows-*
MODELS=/v1/models
START=/api/v1/tools/auth/start
EXCHANGE=/api/v1/tools/auth/exchange

# id | phase | fault rule(s) (JSON object, array of them, or -) | outcomes allowed | extra
# "extra": whole package sizes the fault may cost beyond one copy of the package (a host
# that sends the whole file again; an unusable answer whose body the host had already
# pushed into the connection when the client hung up).
rows=$(cat <<EOF
clean|package|-|ok|0
stale|package|-|ok|0
ch-delay|channel|{"path":"$CH","kind":"delay","seconds":8}|fallback|0
ch-drop|channel|{"path":"$CH","kind":"drop"}|fallback|0
ch-html|channel|{"path":"$CH","kind":"html"}|fallback|0
ch-json|channel|{"path":"$CH","kind":"json","status":500}|fallback|0
ch-redirect|channel|{"path":"$CH","kind":"redirect"}|fallback|0
ch-status-503|channel|{"path":"$CH","kind":"status","status":503}|fallback|0
ch-status-404|channel|{"path":"$CH","kind":"status","status":404}|fallback|0
ch-gzip|channel|{"path":"$CH","kind":"gzip"}|ok/fallback|0
ch-stall|channel|{"path":"$CH","kind":"stall","after":10,"seconds":20}|fallback|0
ch-close|channel|{"path":"$CH","kind":"close","after":100}|fallback|0
ch-slow|channel|{"path":"$CH","kind":"slow","rate":4096}|ok|0
ch-long|channel|{"path":"$CH","kind":"long"}|ok/fallback|0
ch-validator|channel|{"path":"$CH","kind":"validator"}|ok|0
pkg-delay|package|{"path":"$PKG","range":"without","kind":"delay","seconds":4,"times":1}|ok|0
pkg-drop|package|{"path":"$PKG","range":"without","kind":"drop","times":1}|ok|0
pkg-html|package|{"path":"$PKG","kind":"html"}|fallback|0
pkg-json-404|package|{"path":"$PKG","kind":"json","status":404}|fallback|0
pkg-redirect|package|{"path":"$PKG","kind":"redirect"}|fallback|0
pkg-status-500-twice|package|{"path":"$PKG","range":"without","kind":"status","status":500,"times":2}|ok|0
pkg-status-503|package|{"path":"$PKG","kind":"status","status":503}|fallback|0
pkg-gzip|package|{"path":"$PKG","range":"without","kind":"gzip","times":1}|ok|1
pkg-long|package|{"path":"$PKG","range":"without","kind":"long","times":1}|ok|0
pkg-stall|package|{"path":"$PKG","range":"without","kind":"stall","after":$MIB,"seconds":30,"times":1}|ok|0
pkg-close-once|package|{"path":"$PKG","range":"without","kind":"close","after":$MIB,"times":1}|ok|0
pkg-close-every|package|{"path":"$PKG","kind":"close","after":$MIB}|ok|0
pkg-slow|package|{"path":"$PKG","range":"without","kind":"slow","rate":4194304}|ok|0
pkg-ignore-range|package|[{"path":"$PKG","range":"without","kind":"close","after":$MIB,"times":1},{"path":"$PKG","range":"with","skip":0,"kind":"ignore_range"}]|ok|1
pkg-content-range|package|[{"path":"$PKG","range":"without","kind":"close","after":$MIB,"times":1},{"path":"$PKG","range":"with","kind":"content_range"}]|ok|1
pkg-validator|package|[{"path":"$PKG","range":"without","kind":"close","after":$MIB,"times":1},{"path":"$PKG","range":"with","kind":"validator","etag":"\"0000\""}]|ok|1
probe-delay|probe|{"path":"$PKG","range":"with","kind":"delay","seconds":4}|ok|0
probe-status|probe|{"path":"$PKG","range":"with","kind":"status","status":500}|ok|0
probe-html|probe|{"path":"$PKG","range":"with","kind":"html"}|ok|0
probe-stall|probe|{"path":"$PKG","range":"with","kind":"stall","after":1024,"seconds":20}|ok|0
probe-close|probe|{"path":"$PKG","range":"with","kind":"close","after":0}|ok|0
probe-ignore-range|probe|{"path":"$PKG","range":"with","kind":"ignore_range"}|ok|0
probe-content-range|probe|{"path":"$PKG","range":"with","kind":"content_range"}|ok|0
probe-slow|probe|{"path":"$PKG","range":"with","kind":"slow","rate":65536}|ok|0
builtin-status|builtin|{"path":"$MSIX","kind":"status","status":500}|message|0
builtin-html|builtin|{"path":"$MSIX","kind":"html"}|message|0
builtin-drop|builtin|{"path":"$MSIX","kind":"drop"}|message|0
builtin-close-every|builtin|{"path":"$MSIX","kind":"close","after":$MIB}|ok|0
key-401|key|{"path":"$MODELS","kind":"status","status":401}|message|0
key-403|key|{"path":"$MODELS","kind":"status","status":403}|message|0
key-429|key|{"path":"$MODELS","kind":"status","status":429}|message|0
key-500|key|{"path":"$MODELS","kind":"status","status":500}|message|0
key-html|key|{"path":"$MODELS","kind":"html"}|message|0
key-drop|key|{"path":"$MODELS","kind":"drop"}|message|0
key-stall|key|{"path":"$MODELS","kind":"stall","after":5,"seconds":20}|message|0
key-close|key|{"path":"$MODELS","kind":"close","after":5}|message|0
key-redirect|key|{"path":"$MODELS","kind":"redirect"}|message|0
key-delay|key|{"path":"$MODELS","kind":"delay","seconds":6}|message|0
key-slow|key|{"path":"$MODELS","kind":"slow","rate":2048}|ok|0
signin-start-500|signin|{"path":"$START","kind":"status","status":500}|message|0
signin-start-drop|signin|{"path":"$START","kind":"drop"}|message|0
signin-start-html|signin|{"path":"$START","kind":"html"}|message|0
signin-start-delay|signin|{"path":"$START","kind":"delay","seconds":6}|message|0
signin-exchange-429|signin|{"path":"$EXCHANGE","kind":"status","status":429,"times":2}|ok|0
signin-exchange-403|signin|{"path":"$EXCHANGE","kind":"status","status":403}|message|0
signin-exchange-close|signin|{"path":"$EXCHANGE","kind":"close","after":0,"times":1}|ok/message|0
EOF
)

# KCS_FAULT_ROWS: a pattern of row names, to run only those (by hand).
if [[ -n ${KCS_FAULT_ROWS:-} ]]; then
    rows=$(grep -E "^(${KCS_FAULT_ROWS})\|" <<<"$rows")
fi

work=$scratch/work
mkdir -p "$work"
# The "stale" row's machine ran an older version before: its downloads folder holds
# partial files of other packages (and an older program's download name).
stale=$work/stale/downloads
mkdir -p "$stale/0.157.0-bbbbbbbbbbbb"
head -c 3000000 /dev/zero >"$stale/.kestrune-installer-$(printf 'a%.0s' {1..64})-9000000.partial"
head -c 1000000 /dev/zero >"$stale/0.157.0-bbbbbbbbbbbb/.kestrune-installer-$(printf 'b%.0s' {1..64})-5000000.partial"
printf 'dl.kestrune.test\t"bbbb"\n' >"$stale/0.157.0-bbbbbbbbbbbb/.kestrune-installer-$(printf 'b%.0s' {1..64})-5000000.versions"
head -c 2000000 /dev/zero >"$stale/codex-0123456789abcdef.tar.gz.partial"

table=$scratch/table.tsv
while IFS='|' read -r id phase rule _; do
    printf '%s\t%s\t%s\n' "$id" "$phase" "$rule"
done <<<"$rows" >"$table"

step_out=$scratch/out.tsv
"$WINE_RUN" "$STEP" --port "$HTTPS_PORT" --control "${CONTROL##*:}" --data "$(winpath "$STANDIN_DATA")" \
    --work "$(winpath "$work")" --short <"$table" >"$step_out" 2>"$scratch/step.err"
status=$?
# By hand: the tool's lines and the service's request log of the last row.
[[ -n ${KCS_FAULT_OUT:-} ]] && cp -- "$step_out" "$KCS_FAULT_OUT"
[[ -n ${KCS_FAULT_LOG:-} ]] && control GET /log >"$KCS_FAULT_LOG"

# The table, for the eye.
{
    printf '# %-22s %-8s %-9s %-26s %-9s %s | %s\n' "fault" "phase" "outcome" "bytes/size" "probes" "files left" "message"
    while IFS=$'\t' read -r tag id phase outcome message bytes probes resumed size files; do
        [[ $tag == row ]] || continue
        ratio=-
        ((size > 0)) && ratio=$(awk -v b="$bytes" -v s="$size" 'BEGIN { printf "%.2f", b / s }')
        printf '# %-22s %-8s %-9s %-26s %-9s %s | %s\n' "$id" "$phase" "$outcome" "$bytes/$size=$ratio" "$probes" "$files" "$message"
    done <"$step_out"
} | tee "$scratch/matrix.txt"

row_of() { awk -F'\t' -v id="$1" '$1 == "row" && $2 == id' "$step_out"; }

# A row: its outcome is one of those allowed; a message is Chinese (a code or a name in
# Latin letters may stand in it, an English sentence may not); nothing is left in the data
# root but, after a failed download, the kept partial of that package; after a working
# installation, the hosts sent one copy of the package (plus what the fault forces, and
# bytes that were on their way when a silent route was given up), besides the probes'
# samples.
judge() {
    local id=$1 allowed=$2 extra=$3 line outcome message bytes probes size files f
    line=$(row_of "$id")
    [[ -n $line ]] || { fail "no result line for $id (exit status $status): $(tail -n 5 "$scratch/step.err")"; return; }
    IFS=$'\t' read -r _ _ _ outcome message bytes probes _ size files <<<"$line"
    [[ /$allowed/ == */$outcome/* ]] || fail "outcome $outcome ($message), expected $allowed"
    if [[ $outcome == message ]]; then
        grep -qP '[\x{4e00}-\x{9fff}]' <<<"$message" || fail "not a Chinese message: $message"
        ! grep -qiP '\b[a-z]{3,} [a-z]{2,} [a-z]{2,}\b' <<<"$message" || fail "English words in the message: $message"
    fi
    if [[ $files != - ]]; then
        IFS=',' read -r -a left <<<"$files"
        # Kept for the next attempt: after a fallback, the failed channel package's partial
        # (in its own folder); after a failed built-in package, that one's.
        local kept='^$'
        [[ $outcome == fallback ]] && kept='^downloads/[^/]+/\.kestrune-installer-[0-9a-f]{64}-[0-9]+\.(partial|versions)$'
        [[ $outcome == message ]] && kept='^downloads/\.kestrune-installer-[0-9a-f]{64}-[0-9]+\.(partial|versions)$'
        for f in "${left[@]}"; do
            [[ $f =~ $kept ]] || fail "left behind: $f"
        done
    fi
    if [[ $bytes -lt 0 ]]; then
        fail "the request log was not read"
    elif [[ $outcome == ok ]]; then
        local bound=$(((1 + extra) * size + MIB))
        ((bytes <= bound)) || fail "the hosts sent $bytes bytes of the package; at most $bound expected"
    fi
}

while IFS='|' read -r id phase rule allowed extra; do
    check "$phase: $id" judge "$id" "$allowed" "$extra"
done <<<"$rows"

# After a first run over another version's partial files, the downloads folder holds the
# installed package and nothing else.
only_the_package() {
    local files
    files=$(cd "$stale" && find . -type f -printf '%P\n' | sort)
    [[ $files == "$CHANNEL_VERSION"-*/codex-package-*.tar.gz && $(wc -l <<<"$files") -eq 1 ]] ||
        fail "the downloads folder holds: $files"
}
if [[ -z ${KCS_FAULT_ROWS:-} ]] || grep -q '^stale|' <<<"$rows"; then
    check "package: stale partial files of another version: the installed package alone stays" only_the_package
fi
tap_end
