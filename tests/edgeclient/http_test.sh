#!/usr/bin/env bash
# The HTTP layer and the download path against the stand-in service over loopback: starts
# the server (with a few extra installers of chosen sizes), then runs the network test
# program natively and under Wine, one TAP line per test case and build.
#
# Also started: a bare HTTPS file server (openssl s_server -WWW) whose answers declare no
# length, for the cases a well-behaved server cannot show.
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
STANDIN_DATA=$DATA
start_server

# Another CA, whose trust must not admit the stand-in's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Unrelated Test CA" \
    -keyout "$scratch/other-ca.key" -out "$scratch/other-ca.pem" >/dev/null 2>&1

# The bare server: serves files below $scratch/www, HTTP/1.0 without Content-Length.
WWW=$scratch/www
mkdir -p "$WWW"
bare_pid=""
BARE_PORT=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$WWW" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$BARE_PORT" \
    -cert "$ORIGINAL/server.pem" -key "$ORIGINAL/server.key.pem" >/dev/null 2>&1) &
bare_pid=$!
trap 'stop_server; [[ -n $bare_pid ]] && kill $bare_pid 2>/dev/null; rm -rf -- "$scratch"' EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$BARE_PORT") 2>/dev/null && break
    sleep 0.1
done

export KCS_TEST_STANDIN_PORT=$HTTPS_PORT
export KCS_TEST_STANDIN_CONTROL=${CONTROL##*:}
export KCS_TEST_BARE_PORT=$BARE_PORT

# run_suite NAME PATH-PREFIX COMMAND...: runs the program with an XML report and turns every
# test case into one TAP line.
run_suite() {
    local name=$1 prefix=$2
    shift 2
    local xml=$scratch/$name.xml
    rm -f -- "$xml"
    KCS_TEST_STANDIN_DATA="$prefix$DATA" KCS_TEST_OTHER_CA="$prefix$scratch/other-ca.pem" \
        KCS_TEST_BARE_ROOT="$prefix$WWW" \
        timeout 1200 "$@" --gtest_output="xml:$prefix$xml" >"$scratch/$name.out" 2>&1
    local rc=$?
    if [[ ! -s $xml ]]; then
        mapfile -t lines < <(tail -n 30 "$scratch/$name.out")
        tap_not_ok "$name: the test program wrote no report (exit status $rc)" "${lines[@]}"
        return
    fi
    while IFS=$'\t' read -r verdict case message; do
        case $verdict in
            PASS) tap_ok "$name: $case" ;;
            SKIP) tap_skip "$name: $case" "$message" ;;
            *) tap_not_ok "$name: $case" "$message" ;;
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
if [[ -x $NATIVE ]]; then
    run_suite native "" "$NATIVE" --gtest_filter="$filter"
else
    tap_not_ok "native: $NATIVE is not built (build the host preset)"
fi
if [[ -f $WINDOWS ]]; then
    run_suite wine Z: "$WINE_RUN" "$WINDOWS" --gtest_filter="$filter"
else
    tap_not_ok "wine: $WINDOWS is not built (build the windows preset)"
fi
tap_end
