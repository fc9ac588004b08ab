#!/usr/bin/env bash
# What the stand-in records, read through its control listener: the request log (host,
# method, target, Range, Authorization exactly as sent, status, TLS connection), the TLS
# connections (ALPN offered and chosen, requests carried), and the fault that drops a
# connection after the request was read, before any answer. Clients: curl and openssl.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

if reason=$(standin_missing); then
    tap_missing "stand-in recording" "$reason"
    tap_end
fi
start_server

PKG_PATH=/docs/downloads/installers/codex-runtime/$CHANNEL_VERSION/codex-package-x86_64-pc-windows-msvc.tar.gz
CHANNEL_PATH=/docs/downloads/installers/codex-runtime/channel/stable.json

# log_field EXPRESSION: a Python expression over "log" (the request log as a list).
log_field() { json_get "$(control GET /log)" "${1//log/d}"; }
conns() { json_get "$(control GET /connections)" "$1"; }
fresh() { control DELETE /log >/dev/null && control DELETE /connections >/dev/null && control DELETE /faults >/dev/null; }

# --- the request log ------------------------------------------------------------------------

# One request per row, each on its own connection:
# name | URL | curl arguments (';'-separated) | host | method | target | range | authorization | status
requests=(
    "plain GET|$SITE_ORIGIN$CHANNEL_PATH||$SITE_HOST|GET|$CHANNEL_PATH|None|None|200"
    "range|https://$DOWNLOAD_HOST$PKG_PATH|-H;Range: bytes=0-9|$DOWNLOAD_HOST|GET|$PKG_PATH|bytes=0-9|None|206"
    "bearer key|$GATEWAY_ORIGIN/v1/models|-H;Authorization: Bearer sk-kestrune-test-101|$GATEWAY_HOST|GET|/v1/models|None|Bearer sk-kestrune-test-101|200"
    "odd spelling kept|$GATEWAY_ORIGIN/v1/models|-H;Authorization: bearer  sk-kestrune-test-101|$GATEWAY_HOST|GET|/v1/models|None|bearer  sk-kestrune-test-101|401"
    "query kept|$GATEWAY_ORIGIN/api/v1/tools/keys?page=2&page_size=20|-H;Authorization: Bearer nothing|$GATEWAY_HOST|GET|/api/v1/tools/keys?page=2&page_size=20|None|Bearer nothing|401"
    "POST|$GATEWAY_ORIGIN/api/v1/tools/auth/start|-X;POST;--data-binary;{}|$GATEWAY_HOST|POST|/api/v1/tools/auth/start|None|None|400"
)

log_records_each_request() {
    fresh
    local c name url args host method target range auth status extra=()
    for c in "${requests[@]}"; do
        IFS='|' read -r name url args host method target range auth status <<<"$c"
        extra=()
        [[ -n $args ]] && IFS=';' read -r -a extra <<<"$args"
        https -o /dev/null "${extra[@]}" "$url" || fail "$name: curl failed" || return 1
    done
    local log n i=0
    log=$(control GET /log)
    n=$(json_get "$log" 'len(d)')
    expect_eq "entries" "$n" "${#requests[@]}" || return 1
    for c in "${requests[@]}"; do
        IFS='|' read -r name url args host method target range auth status <<<"$c"
        local got
        got=$(json_get "$log" "'|'.join(str(d[$i][k]) for k in ('host', 'method', 'target', 'range', 'authorization', 'status'))")
        expect_eq "$name" "$got" "$host|$method|$target|$range|$auth|$status"
        i=$((i + 1))
    done
    # Every request came on a connection of its own, and the log names it.
    expect_eq "distinct connections" "$(json_get "$log" 'len(set(e["connection"] for e in d))')" "${#requests[@]}"
    expect_eq "connection ids are the recorded connections'" \
        "$(json_get "$log" 'sorted(e["connection"] for e in d)')" "$(conns 'sorted(c["id"] for c in d)')"
}

log_keeps_repeated_authorization() {
    fresh
    https -o /dev/null -H 'Authorization: Bearer first' -H 'Authorization: Bearer second' "$GATEWAY_ORIGIN/v1/models"
    expect_eq "both values, in order" "$(log_field 'log[0]["authorization"]')" '["Bearer first", "Bearer second"]'
}

log_clears() {
    https -o /dev/null "$SITE_ORIGIN$CHANNEL_PATH"
    local before
    before=$(log_field 'log[-1]["seq"]')
    control DELETE /log >/dev/null
    expect_eq "after DELETE /log" "$(log_field 'len(log)')" 0 || return 1
    https -o /dev/null "$SITE_ORIGIN$CHANNEL_PATH"
    expect_eq "entries" "$(log_field 'len(log)')" 1 &&
        expect_eq "sequence goes on" "$(log_field 'log[0]["seq"]')" "$((before + 1))" &&
        expect_eq "since" "$(json_get "$(control GET "/log?since=$((before + 1))")" 'len(d)')" 0
}

# --- TLS connections --------------------------------------------------------------------------

one_connection_many_requests() {
    fresh
    # curl keeps the connection for the next URL of the same command.
    https -o /dev/null -o /dev/null -o /dev/null \
        "$SITE_ORIGIN$CHANNEL_PATH" "$SITE_ORIGIN$CHANNEL_PATH" "$SITE_ORIGIN/" || fail "curl failed" || return 1
    https -o /dev/null "$SITE_ORIGIN/" || fail "curl failed" || return 1
    expect_eq "connections" "$(conns 'len(d)')" 2 &&
        expect_eq "requests per connection" "$(conns '[c["requests"] for c in d]')" "[3, 1]" &&
        expect_eq "server name" "$(conns 'd[0]["server_name"]')" "$SITE_HOST" || return 1
    expect_eq "log entries per connection" \
        "$(log_field '[sum(1 for e in log if e["connection"] == c) for c in sorted(set(e["connection"] for e in log))]')" "[3, 1]"
}

# name | client command ('{}' is the URL of the site) | ALPN offered | ALPN selected | HTTP version curl saw
alpn_cases=(
    "curl --http1.1|--http1.1|[\"http/1.1\"]|http/1.1|1.1"
    "curl --http2|--http2|[\"h2\", \"http/1.1\"]|http/1.1|1.1"
    "curl without ALPN|--no-alpn|null|null|1.1"
)

alpn_recorded() {  # CURL-OPTION OFFERED SELECTED VERSION
    fresh
    local version
    version=$(https -o /dev/null -w '%{http_version}' "$1" "$SITE_ORIGIN/") || fail "curl $1 failed" || return 1
    expect_eq "offered" "$(conns 'd[0]["alpn_offered"]')" "$2" &&
        expect_eq "selected" "$(conns 'd[0]["alpn_selected"]')" "$3" &&
        expect_eq "HTTP version spoken" "$version" "$4"
}

alpn_without_http11() {
    fresh
    # A client that offers only h2 is not refused: the handshake goes on without ALPN.
    printf 'GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$SITE_HOST" |
        openssl s_client -quiet -alpn h2 -connect "127.0.0.1:$HTTPS_PORT" -servername "$SITE_HOST" \
            -CAfile "$CA" -verify_return_error >"$scratch/raw" 2>/dev/null
    head -n 1 "$scratch/raw" | grep -q '^HTTP/1.1 200' || fail "no answer: $(head -c 200 "$scratch/raw")"
    expect_eq "offered" "$(conns 'd[0]["alpn_offered"]')" '["h2"]' &&
        expect_eq "selected" "$(conns 'd[0]["alpn_selected"]')" null
}

connections_close_and_clear() {
    fresh
    https -o /dev/null "$SITE_ORIGIN/"
    local i closed=false
    for i in $(seq 50); do
        closed=$(conns 'd[0]["closed"]')
        [[ $closed == true ]] && break
        sleep 0.1
    done
    expect_eq "closed once curl is gone" "$closed" true || return 1
    control DELETE /connections >/dev/null
    expect_eq "after DELETE /connections" "$(conns 'len(d)')" 0
}

# --- dropping the connection before the answer ------------------------------------------------

drop_after_request() {
    fresh
    local body
    body=$("$PYTHON" -c 'import json; print(json.dumps({"client_id": "codex-cli", "pad": "x" * 20000}))')
    control POST /faults '{"kind":"drop","host":"gateway","path":"/api/v1/tools/auth/start","method":"POST","times":1}' >/dev/null
    local rc=0 status
    status=$(https -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        --data-binary "$body" "$GATEWAY_ORIGIN/api/v1/tools/auth/start" 2>/dev/null) || rc=$?
    # 52: nothing came back; 56: the connection ended while receiving.
    [[ $rc == 52 || $rc == 56 ]] || fail "curl status $rc (want 52 or 56)"
    expect_eq "no status line" "$status" 000 || return 1
    expect_eq "requests logged" "$(log_field 'len(log)')" 1 &&
        expect_eq "logged as dropped, body read whole" \
            "$(log_field '[log[0]["method"], log[0]["status"], log[0]["body_length"], log[0]["fault"]["kind"]]')" \
            "[\"POST\", null, ${#body}, \"drop\"]" || return 1
    # The rule spent, the same call is answered again (400: the body is not a full request).
    status=$(https -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        --data-binary "$body" "$GATEWAY_ORIGIN/api/v1/tools/auth/start")
    expect_eq "next call" "$status" 400
}

drop_leaves_other_paths() {
    fresh
    control POST /faults '{"kind":"drop","path":"/api/v1/tools/auth/exchange"}' >/dev/null
    local status
    status=$(https -o /dev/null -w '%{http_code}' "$GATEWAY_ORIGIN/v1/models" -H 'Authorization: Bearer sk-kestrune-test-101')
    expect_eq "another path" "$status" 200 || return 1
    status=$(https -o /dev/null -w '%{http_code}' -X POST --data-binary '{}' "$GATEWAY_ORIGIN/api/v1/tools/auth/exchange" 2>/dev/null)
    expect_eq "the dropped path" "$status" 000
}

drop_refuses_parameters() {
    local out
    out=$(curl -sS -o /dev/null -w '%{http_code}' -X POST --data-binary '{"kind":"drop","after":10}' "$CONTROL/faults")
    expect_eq "drop with a parameter" "$out" 400
}

check "log: host, method, target with query, Range, Authorization as sent, status, connection" log_records_each_request
check "log: a repeated Authorization header is kept as a list, in order" log_keeps_repeated_authorization
check "log: DELETE /log empties it; sequence numbers go on" log_clears
check "connections: requests on one connection are counted on it, with the server name" one_connection_many_requests
for c in "${alpn_cases[@]}"; do
    IFS='|' read -r name option offered selected version <<<"$c"
    check "connections: ALPN of $name recorded, http/1.1 chosen where offered" alpn_recorded "$option" "$offered" "$selected" "$version"
done
check "connections: a client offering only h2 still gets an answer, nothing chosen" alpn_without_http11
check "connections: marked closed when the client goes; DELETE /connections forgets them" connections_close_and_clear
check "drop: the connection ends after the whole request was read, before any answer" drop_after_request
check "drop: other paths are answered" drop_leaves_other_paths
check "drop: takes no parameters" drop_refuses_parameters
control DELETE /faults >/dev/null

tap_end
