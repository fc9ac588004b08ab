#!/usr/bin/env bash
# The HTTP layer, the download path and the API key check against the stand-in service over
# loopback: starts the server (with a few extra installers of chosen sizes), then runs the
# network test program natively and under Wine, one TAP line per test case and build.
#
# Also started: a bare HTTPS file server (tests/edgeclient/chunked_server.py) whose answers
# declare no length, for the cases the stand-in's answers cannot show.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

REPO=$(pwd)
WINE_RUN=$REPO/$KCS_WINE_RUN
[[ $KCS_WINE_RUN == /* ]] && WINE_RUN=$KCS_WINE_RUN
NATIVE=$KCS_BUILD_HOST/tests/edgeclient_tests
WINDOWS=$KCS_BUILD_WINDOWS/tests/edgeclient_tests.exe

if why=$(standin_missing); then
    tap_not_ok "stand-in service" "$why"
    tap_end
    exit
fi

# The data directory: the build's, plus test installers of chosen sizes.
ORIGINAL=$(cd "$STANDIN_DATA" && pwd)
DATA=$scratch/data
mkdir -p "$DATA/installers/edgetest"
for f in "$ORIGINAL"/*; do
    [[ $(basename "$f") == installers ]] || ln -s "$f" "$DATA/"
done
ln -s "$ORIGINAL/installers/codex-runtime" "$DATA/installers/codex-runtime"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$DATA/installers/edgetest/three-mib.bin"
head -c $((5 * 1024 * 1024 + 123)) /dev/urandom >"$DATA/installers/edgetest/five-mib.bin"
head -c 1000 /dev/urandom >"$DATA/installers/edgetest/small.bin"
STANDIN_DATA=$DATA

# Each build gets servers of its own, so that neither run sees the other's faults and
# scenario (server state).
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf -- "$scratch"' EXIT
free_port() { "$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_servers NAME: the stand-in and a bare file server; sets PORT_<NAME>, CONTROL_<NAME>, BARE_<NAME>.
start_servers() {
    local name=$1 ready=$scratch/ready-$1.json
    "$STANDIN_SERVER" --data "$DATA" --listen 127.0.0.1:0 --control 127.0.0.1:0 \
        --ready-file "$ready" --quiet 2>"$scratch/server-$name.log" &
    pids+=($!)
    local pid=$! i
    for i in $(seq 100); do
        [[ -f $ready ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -f $ready ]]; then
        echo "Bail out! the stand-in server did not start: $(cat "$scratch/server-$name.log")"
        exit 1
    fi
    printf -v "PORT_$name" '%s' "$(json_get "$(cat "$ready")" https_port)"
    printf -v "CONTROL_$name" '%s' "$(json_get "$(cat "$ready")" control_port)"

    # The bare server: files below $WWW, chunked, without Content-Length.
    local bare
    bare=$(free_port)
    "$PYTHON" tests/edgeclient/chunked_server.py "$bare" "$WWW" "$ORIGINAL/server.pem" \
        "$ORIGINAL/server.key.pem" 2>"$scratch/bare-$name.log" &
    pids+=($!)
    for i in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$bare") 2>/dev/null && break
        sleep 0.1
    done
    printf -v "BARE_$name" '%s' "$bare"

    # The same, agreeing to HTTP/2 when offered.
    local alpn
    alpn=$(free_port)
    "$PYTHON" tests/edgeclient/chunked_server.py "$alpn" "$WWW" "$ORIGINAL/server.pem" \
        "$ORIGINAL/server.key.pem" --alpn-h2 2>"$scratch/alpn-$name.log" &
    pids+=($!)
    for i in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$alpn") 2>/dev/null && break
        sleep 0.1
    done
    printf -v "ALPN_$name" '%s' "$alpn"
}

# Another CA, whose trust must not admit the stand-in's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Unrelated Test CA" \
    -keyout "$scratch/other-ca.key" -out "$scratch/other-ca.pem" >/dev/null 2>&1

WWW=$scratch/www
mkdir -p "$WWW"
# The native program spends nearly all of its time in the waits at their real values
# (a few seconds of processor time in four minutes), so it runs in shards, each against
# servers of its own, beside the run under Wine.
NATIVE_SHARDS=3
for ((k = 0; k < NATIVE_SHARDS; k++)); do start_servers "native$k"; done
start_servers wine

# run_suite NAME PATH-PREFIX COMMAND...: runs the program with an XML report (in the
# background, against the servers of NAME).
run_suite() {
    local name=$1 prefix=$2
    shift 2
    local port=PORT_$name control=CONTROL_$name bare=BARE_$name alpn=ALPN_$name
    rm -f -- "$scratch/$name.xml"
    KCS_TEST_STANDIN_PORT=${!port} KCS_TEST_STANDIN_CONTROL=${!control} KCS_TEST_BARE_PORT=${!bare} KCS_TEST_ALPN_PORT=${!alpn} \
        KCS_TEST_STANDIN_DATA="$prefix$DATA" KCS_TEST_OTHER_CA="$prefix$scratch/other-ca.pem" \
        KCS_TEST_BARE_ROOT="$prefix$WWW" \
        timeout 1200 "$@" --gtest_output="xml:$prefix$scratch/$name.xml" >"$scratch/$name.out" 2>&1
    echo $? >"$scratch/$name.rc"
}

# report NAME [LABEL]: one TAP line per test case of the report, named LABEL: case.
report() {
    local name=$1 label=${2:-$1} xml=$scratch/$1.xml rc
    rc=$(cat "$scratch/$name.rc" 2>/dev/null)
    if [[ ! -s $xml ]]; then
        mapfile -t lines < <(tail -n 30 "$scratch/$name.out")
        tap_not_ok "$label: the test program wrote no report (exit status $rc)" "${lines[@]}"
        return
    fi
    while IFS=$'\t' read -r verdict case message; do
        case $verdict in
            PASS) tap_ok "$label: $case" ;;
            SKIP) tap_skip "$label: $case" "$message" ;;
            *) tap_not_ok "$label: $case" "$message" ;;
        esac
    done < <("$PYTHON" - "$xml" <<'EOF'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).iter("testcase"):
    name = case.get("classname") + "." + case.get("name")
    failure = case.find("failure")
    if failure is not None:
        msg = (failure.get("message") or "").replace("\t", " ").replace("\n", " | ")[:800]
        print("FAIL\t" + name + "\t" + msg)
    elif case.find("skipped") is not None or case.get("result") == "skipped":
        print("SKIP\t" + name + "\tskipped")
    else:
        print("PASS\t" + name + "\t")
EOF
)
}

# The route-feed fallback needs a network namespace of its own: gateway_netns_test.sh.
filter=${KCS_EDGECLIENT_FILTER:-*}-GatewayNetns.*
# The waits at their real values (8, 45 and 90 s, the 2.4 and 10 s probe budgets, the
# 3, 6 and 9 s polls) are portable code: they run at their real values natively, and
# shortened under Wine. The cases that compare measured transfer times allow for other
# programs on the processors, as every suite runs beside others.
runs=()
if [[ -x $NATIVE ]]; then
    for ((k = 0; k < NATIVE_SHARDS; k++)); do
        GTEST_TOTAL_SHARDS=$NATIVE_SHARDS GTEST_SHARD_INDEX=$k run_suite "native$k" "" "$NATIVE" --gtest_filter="$filter" &
        runs+=($!)
    done
fi
if [[ -f $WINDOWS ]]; then
    KCS_TEST_SHORT_WAITS=1 run_suite wine Z: "$WINE_RUN" "$WINDOWS" --gtest_filter="$filter" &
    runs+=($!)
fi
((${#runs[@]} == 0)) || wait "${runs[@]}"
if [[ -x $NATIVE ]]; then
    for ((k = 0; k < NATIVE_SHARDS; k++)); do report "native$k" native; done
else
    tap_not_ok "native: $NATIVE is not built (build the host preset)"
fi
if [[ -f $WINDOWS ]]; then report wine; else tap_not_ok "wine: $WINDOWS is not built (build the windows preset)"; fi
tap_end
