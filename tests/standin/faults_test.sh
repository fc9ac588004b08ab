#!/usr/bin/env bash
# Every fault the stand-in can inject, each shown to happen on the wire (curl, openssl
# s_client, gzip), plus how rules pick their requests (host, path, method, range, skip,
# times).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

if reason=$(standin_missing); then
    tap_missing "stand-in faults" "$reason"
    tap_end
    exit
fi
start_server

PKG_PATH=/docs/downloads/installers/codex-runtime/$CHANNEL_VERSION/codex-package-x86_64-pc-windows-msvc.tar.gz
PKG_FILE=$STANDIN_DATA/installers/codex-runtime/$CHANNEL_VERSION/codex-package-x86_64-pc-windows-msvc.tar.gz
PKG_SIZE=$(stat -c %s "$PKG_FILE")
PKG_SHA=$(sha256_of "$PKG_FILE")
PKG_URL=https://$DOWNLOAD_HOST$PKG_PATH
KEYS_URL=$GATEWAY_ORIGIN/api/v1/tools/keys?page=1\&page_size=20

# fetch URL [CURL-ARGS...]: sets STATUS, BYTES (body size), RC (curl's exit status), HEADERS.
fetch() {
    local url=$1
    shift
    RC=0
    STATUS=$(https -D "$scratch/headers" -o "$scratch/body" -w '%{http_code}' "$@" "$url" 2>/dev/null) || RC=$?
    BYTES=$(stat -c %s "$scratch/body" 2>/dev/null || echo 0)
    HEADERS=$(tr -d '\r' <"$scratch/headers" 2>/dev/null || true)
}

inject() {  # JSON rule(s)
    control DELETE /faults >/dev/null
    local out
    out=$(control POST /faults "$1")
    grep -q '"ids"' <<<"$out" || fail "rule refused: $out"
}

# --- one check per fault kind ------------------------------------------------------------

stall_after_bytes() {
    fetch "$PKG_URL" --max-time 3
    expect_eq "curl status (time-out)" "$RC" 28 && expect_eq "bytes before the stall" "$BYTES" 1000 &&
        expect_eq "announced length" "$(header Content-Length)" "$PKG_SIZE"
}

close_early() {
    fetch "$PKG_URL"
    expect_eq "curl status (partial file)" "$RC" 18 && expect_eq "bytes before the close" "$BYTES" 5000 &&
        expect_eq "announced length" "$(header Content-Length)" "$PKG_SIZE"
}

wrong_content_range() {
    fetch "$PKG_URL" -H 'Range: bytes=0-99'
    expect_eq status "$STATUS" 206 && expect_eq bytes "$BYTES" 100 &&
        expect_eq Content-Range "$(header Content-Range)" "bytes 0-99/$((PKG_SIZE + 1))"
}

chosen_content_range() {
    fetch "$PKG_URL" -H 'Range: bytes=0-99'
    expect_eq Content-Range "$(header Content-Range)" "bytes 5-104/$PKG_SIZE"
}

whole_file_for_range() {
    fetch "$PKG_URL" -H 'Range: bytes=100-199'
    expect_eq status "$STATUS" 200 && expect_eq Content-Range "$(header Content-Range)" "" &&
        expect_eq bytes "$BYTES" "$PKG_SIZE" && expect_eq sha256 "$(sha256_of "$scratch/body")" "$PKG_SHA"
}

html_body() {
    fetch "$PKG_URL"
    expect_eq status "$STATUS" 200 || return 1
    [[ $(header Content-Type) == *html* ]] || fail "Content-Type $(header Content-Type)"
    grep -qi '<html' "$scratch/body" || fail "no HTML in the body"
}

json_body() {
    fetch "$PKG_URL" -H 'Range: bytes=0-65535'
    expect_eq status "$STATUS" 200 || return 1
    [[ $(header Content-Type) == *json* ]] || fail "Content-Type $(header Content-Type)"
    json_get "$(cat "$scratch/body")" code >/dev/null || fail "body is not JSON"
}

gzip_encoding() {
    fetch "$PKG_URL" -H 'Accept-Encoding: identity'
    expect_eq status "$STATUS" 200 && expect_eq Content-Encoding "$(header Content-Encoding)" gzip &&
        expect_eq "announced length" "$(header Content-Length)" "$BYTES" || return 1
    expect_eq "decoded bytes" "$(gzip -dc "$scratch/body" | sha256sum | cut -d' ' -f1)" "$PKG_SHA"
}

redirect() {
    fetch "$PKG_URL"
    expect_eq status "$STATUS" 307 && expect_eq Location "$(header Location)" "https://elsewhere.example$PKG_PATH"
}

slow_host() {
    # 10 kB/s for at most two seconds: a fraction of a package that otherwise comes at once.
    fetch "$PKG_URL" --max-time 2
    expect_eq "curl status (time-out)" "$RC" 28 || return 1
    ((BYTES > 0 && BYTES <= 40000 && BYTES < PKG_SIZE)) || fail "$BYTES bytes arrived"
}

longer_than_announced() {
    # curl stops at Content-Length; read the raw stream instead.
    printf 'GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=0-999\r\nConnection: close\r\n\r\n' "$PKG_PATH" "$DOWNLOAD_HOST" |
        openssl s_client -quiet -ign_eof -connect "127.0.0.1:$HTTPS_PORT" -servername "$DOWNLOAD_HOST" \
            -CAfile "$CA" -verify_return_error >"$scratch/raw" 2>/dev/null
    local counts
    counts=$("$PYTHON" -c '
import sys
raw = open(sys.argv[1], "rb").read()
head, sep, body = raw.partition(b"\r\n\r\n")
length = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
print(length[0].decode() if length and sep else "-", len(body))' "$scratch/raw")
    expect_eq "announced and sent" "$counts" "1000 1777"
}

late_answer() {
    fetch "$PKG_URL" --max-time 1
    expect_eq "curl status (time-out)" "$RC" 28 && expect_eq "no answer yet" "$STATUS" 000
}

dropped() {
    fetch "$PKG_URL"
    # 52: nothing came back; 56: the connection ended while receiving.
    [[ $RC == 52 || $RC == 56 ]] || fail "curl status $RC (want 52 or 56)"
    expect_eq "no status line" "$STATUS" 000
}

gateway_status() {  # STATUS
    fetch "$KEYS_URL"
    expect_eq status "$STATUS" "$1" || return 1
    [[ $(json_get "$(cat "$scratch/body")" code) != 0 ]] || fail "an error answer with envelope code 0"
}
site_status() {  # STATUS
    fetch "$PKG_URL"
    expect_eq status "$STATUS" "$1"
}

custom_body() {
    fetch "$KEYS_URL"
    expect_eq status "$STATUS" 200 && expect_eq code "$(json_get "$(cat "$scratch/body")" code)" 7
}

# name | rule | check
cases=(
    "stall after N bytes|{\"kind\":\"stall\",\"host\":\"download\",\"path\":\"$PKG_PATH\",\"after\":1000,\"seconds\":30}|stall_after_bytes"
    "close after N bytes|{\"kind\":\"close\",\"host\":\"download\",\"path\":\"$PKG_PATH\",\"after\":5000}|close_early"
    "wrong Content-Range (default)|{\"kind\":\"content_range\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|wrong_content_range"
    "wrong Content-Range (given)|{\"kind\":\"content_range\",\"host\":\"download\",\"path\":\"$PKG_PATH\",\"value\":\"bytes 5-104/$PKG_SIZE\"}|chosen_content_range"
    "200 with the whole file for a range|{\"kind\":\"ignore_range\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|whole_file_for_range"
    "HTML body|{\"kind\":\"html\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|html_body"
    "JSON body|{\"kind\":\"json\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|json_body"
    "gzip encoding|{\"kind\":\"gzip\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|gzip_encoding"
    "3xx redirect|{\"kind\":\"redirect\",\"host\":\"download\",\"path\":\"/docs/*\",\"status\":307,\"location\":\"https://elsewhere.example$PKG_PATH\"}|redirect"
    "slow host|{\"kind\":\"slow\",\"host\":\"download\",\"rate\":10000}|slow_host"
    "body longer than announced|{\"kind\":\"long\",\"host\":\"download\",\"path\":\"$PKG_PATH\",\"extra\":777}|longer_than_announced"
    "late answer|{\"kind\":\"delay\",\"host\":\"download\",\"seconds\":3}|late_answer"
    "connection dropped before the answer|{\"kind\":\"drop\",\"host\":\"download\",\"path\":\"$PKG_PATH\"}|dropped"
    "gateway 401|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":401}|gateway_status 401"
    "gateway 403|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":403}|gateway_status 403"
    "gateway 404|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":404}|gateway_status 404"
    "gateway 409|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":409}|gateway_status 409"
    "gateway 429|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":429}|gateway_status 429"
    "gateway 500|{\"kind\":\"status\",\"host\":\"gateway\",\"path\":\"/api/v1/tools/*\",\"status\":500}|gateway_status 500"
    "download host 404|{\"kind\":\"status\",\"host\":\"download\",\"status\":404}|site_status 404"
    "download host 500|{\"kind\":\"status\",\"host\":\"download\",\"status\":500}|site_status 500"
    "status with a chosen body|{\"kind\":\"status\",\"host\":\"gateway\",\"status\":200,\"body\":{\"code\":7}}|custom_body"
)
run_case() {  # RULE CHECK [ARGS...]
    inject "$1" && "${@:2}"
}
for c in "${cases[@]}"; do
    IFS='|' read -r name rule checker <<<"$c"
    # shellcheck disable=SC2086 # the check may carry an argument
    check "fault: $name" run_case "$rule" $checker
done
control DELETE /faults >/dev/null

# --- which requests a rule catches -------------------------------------------------------

statuses() {  # N URL [CURL-ARGS...]: the statuses of N requests, space-separated
    local n=$1 out=""
    shift
    for ((i = 0; i < n; i++)); do
        fetch "$@"
        out+="$STATUS "
    done
    echo "$out"
}

rule_scope_host() {
    inject "{\"kind\":\"status\",\"host\":\"download\",\"status\":503}" || return 1
    expect_eq "$DOWNLOAD_HOST" "$(statuses 1 "$PKG_URL")" "503 " &&
        expect_eq "$DIRECT_HOST" "$(statuses 1 "https://$DIRECT_HOST$PKG_PATH")" "200 "
}

rule_scope_path_and_method() {
    inject "{\"kind\":\"status\",\"path\":\"/api/v1/tools/auth/*\",\"method\":\"POST\",\"status\":500}" || return 1
    fetch "$GATEWAY_ORIGIN/api/v1/tools/auth/start" -X POST -H 'Content-Type: application/json' --data-binary '{}'
    expect_eq "POST below the prefix" "$STATUS" 500 || return 1
    fetch "$GATEWAY_ORIGIN/api/v1/tools/auth/start"
    expect_eq "GET below the prefix" "$STATUS" 405 || return 1
    fetch "$KEYS_URL"
    expect_eq "outside the prefix" "$STATUS" 401
}

rule_scope_range() {
    inject "{\"kind\":\"status\",\"path\":\"$PKG_PATH\",\"range\":\"with\",\"status\":500}" || return 1
    expect_eq "with Range" "$(statuses 1 "$PKG_URL" -H 'Range: bytes=0-9')" "500 " &&
        expect_eq "without Range" "$(statuses 1 "$PKG_URL")" "200 "
}

rule_skip_and_times() {
    inject "{\"kind\":\"status\",\"path\":\"$PKG_PATH\",\"skip\":1,\"times\":2,\"status\":500}" || return 1
    expect_eq statuses "$(statuses 4 "$PKG_URL" -o /dev/null)" "200 500 500 200 " || return 1
    local listed
    listed=$(control GET /faults)
    expect_eq hits "$(json_get "$listed" 'd[0]["hits"]')" 2 && expect_eq seen "$(json_get "$listed" 'd[0]["seen"]')" 4
}

rule_first_match_wins() {
    inject "[{\"kind\":\"status\",\"path\":\"$PKG_PATH\",\"times\":1,\"status\":500},{\"kind\":\"status\",\"path\":\"$PKG_PATH\",\"status\":503}]" || return 1
    expect_eq statuses "$(statuses 3 "$PKG_URL")" "500 503 503 "
}

rules_refused() {
    local bad
    for bad in '{"kind":"melt"}' '{"kind":"status"}' '{"kind":"slow"}' '{"kind":"redirect","status":200}' \
        '{"kind":"close","after":-1}' '{"kind":"html","range":"sometimes"}' '{"kind":"stall","afer":1000}' \
        '{"kind":"html","status":"teapot"}' '{"kind":"gzip","level":9}'; do
        local out
        out=$(curl -sS -o /dev/null -w '%{http_code}' -X POST --data-binary "$bad" "$CONTROL/faults")
        expect_eq "$bad" "$out" 400 || return 1
    done
}

rules_in_scenario() {
    control DELETE /faults >/dev/null
    control POST /scenario "{\"faults\":[{\"kind\":\"status\",\"host\":\"edge\",\"status\":502}]}" >/dev/null
    expect_eq "edge host" "$(statuses 1 "https://$EDGE_HOST$PKG_PATH")" "502 "
}

# A request still being answered when a test resets the service belongs to what the reset
# cleared: it must not turn up in the next test's log.
log_after_reset() {
    inject "{\"kind\":\"delay\",\"host\":\"download\",\"seconds\":2}" || return 1
    https -o /dev/null --max-time 10 "$PKG_URL" >/dev/null 2>&1 &
    local pid=$!
    sleep 0.5
    control POST /reset >/dev/null
    wait "$pid"
    expect_eq "log entries after the reset" "$(json_get "$(control GET /log)" 'len(d)')" 0
}

check "rules: a host rule leaves the other hosts alone" rule_scope_host
check "rules: path prefix and method" rule_scope_path_and_method
check "rules: only requests with a Range header" rule_scope_range
check "rules: skip lets requests through first, times limits the faulted ones" rule_skip_and_times
check "rules: the first matching rule answers" rule_first_match_wins
check "rules: malformed rules are refused" rules_refused
check "rules: a scenario can carry faults" rules_in_scenario
check "log: a request answered across a reset is not logged after it" log_after_reset
control DELETE /faults >/dev/null

tap_end
