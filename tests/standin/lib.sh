# Shared by the stand-in suites (sourced, not run): starting the stand-in server on free
# loopback ports, and talking to it with curl and openssl. TAP output, the failing
# assertions and the build paths come from tests/lib/tap.sh.

. "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"

STANDIN_SERVER=$KCS_BUILD_HOST/bin/kestrune-standin
STANDIN_DATA=$KCS_BUILD_STANDIN/data
# Debian's interpreter: a version manager's shim in front of it costs half a second a call.
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

scratch=$(mktemp -d)
server_pid=""
stop_server() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    server_pid=""
}
tap_at_exit 'rm -rf -- "$scratch"'
tap_at_exit stop_server

# Whether the server and its data exist; prints why not.
standin_missing() {
    [[ -x $STANDIN_SERVER ]] || { echo "no $STANDIN_SERVER (build the host preset)"; return 0; }
    [[ -f $STANDIN_DATA/standin.json ]] || { echo "no stand-in data in $STANDIN_DATA (build the windows preset)"; return 0; }
    return 1
}

# Starts the server on free loopback ports; sets HTTPS_PORT, CONTROL and the host names.
start_server() {
    rm -f -- "$scratch/ready.json"
    "$STANDIN_SERVER" --data "$STANDIN_DATA" --listen 127.0.0.1:0 --control 127.0.0.1:0 \
        --ready-file "$scratch/ready.json" --quiet 2>"$scratch/server.log" &
    server_pid=$!
    local i
    for i in $(seq 100); do
        [[ -f $scratch/ready.json ]] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -f $scratch/ready.json ]] || tap_bail "the stand-in server did not start: $(cat "$scratch/server.log")"
    HTTPS_PORT=$(json_get "$(cat "$scratch/ready.json")" https_port)
    CONTROL=http://127.0.0.1:$(json_get "$(cat "$scratch/ready.json")" control_port)
    local config
    config=$(cat "$STANDIN_DATA/standin.json")
    SITE_ORIGIN=$(json_get "$config" site_origin)
    GATEWAY_ORIGIN=$(json_get "$config" gateway_origin)
    SITE_HOST=${SITE_ORIGIN#https://}
    GATEWAY_HOST=${GATEWAY_ORIGIN#https://}
    DOWNLOAD_HOST=$(json_get "$config" download_host)
    DIRECT_HOST=$(json_get "$config" direct_download_host)
    EDGE_HOST=$(json_get "$config" edge_test_download_host)
    CHANNEL_VERSION=$(json_get "$config" channel_version)
    CA=$STANDIN_DATA/ca.pem
}

# json_get JSON EXPRESSION: a value out of a JSON text; EXPRESSION is a Python expression
# over "d" (or a plain member name). Strings print raw, everything else as JSON.
json_get() {
    "$PYTHON" - "$1" "$2" <<'EOF'
import json, sys
d = json.loads(sys.argv[1])
expr = sys.argv[2]
v = eval(expr, {"d": d, "len": len}) if any(c in expr for c in "[(. ") else d[expr]
print(v if isinstance(v, str) else json.dumps(v))
EOF
}

# https ARGS... URL: curl to a stand-in host, trusting only the stand-in CA; the name is
# kept (SNI, Host, certificate check) and the connection goes to the server's port.
https() {
    curl -sS --cacert "$CA" --connect-to "::127.0.0.1:$HTTPS_PORT" "$@"
}

# control METHOD PATH [JSON]
control() {
    case $1 in
        POST | PUT) curl -sS -X "$1" -H 'Content-Type: application/json' --data-binary "${3-{\}}" "$CONTROL$2" ;;
        *) curl -sS -X "$1" "$CONTROL$2" ;;
    esac
}

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# Ed25519 check with openssl alone: raw 32-byte key, message file, signature file.
ed25519_verify() {
    local raw_key=$1 message=$2 signature=$3 der=$scratch/key.der
    { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; cat "$raw_key"; } >"$der"
    openssl pkey -pubin -inform DER -in "$der" -out "$scratch/key.pem" 2>/dev/null &&
        openssl pkeyutl -verify -pubin -inkey "$scratch/key.pem" -rawin -in "$message" \
            -sigfile "$signature" >/dev/null 2>&1
}

# call METHOD URL [BODY] [CURL-ARGS...]: one request to a stand-in host; sets STATUS, BODY
# and HEADERS (the response header block).
call() {
    local method=$1 url=$2 body=${3-} out
    shift 2
    (($#)) && shift
    local data=()
    if [[ -n $body ]]; then
        data=(-H 'Content-Type: application/json' --data-binary "$body")
    elif [[ $method == POST ]]; then
        data=(--data-binary "")  # an empty body, announced as such
    fi
    out=$(https -X "$method" "${data[@]}" -D "$scratch/headers" -o "$scratch/body" -w '%{http_code}' "$@" "$url") || true
    STATUS=$out
    BODY=$(tr -d '\000' <"$scratch/body" 2>/dev/null || true)  # text only; binary bodies stay in the file
    HEADERS=$(tr -d '\r' <"$scratch/headers" 2>/dev/null || true)
}

# header NAME: a header of the last call (case-insensitive name), empty when absent.
header() {
    awk -v n="$(tr '[:upper:]' '[:lower:]' <<<"$1")" -F': ' \
        'tolower($1) == n { sub(/^[^:]*: /, ""); v = $0 } END { print v }' <<<"$HEADERS"
}

b64url_decode() {
    local s=$1
    while ((${#s} % 4)); do s+="="; done
    basenc --base64url -d <<<"$s"
}

new_verifier() { head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n'; }
challenge_of() { printf '%s' "$1" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\n'; }
