#!/usr/bin/env bash
# The gateway's route-feed fallback at its real waits, natively and under Wine, inside a
# private network and mount namespace made here: the documentation addresses
# 198.51.100.1-4 on the namespace's own loopback interface, nothing else reachable.
#
#   198.51.100.3:443  where the gateway's name points: takes connections, never answers
#   198.51.100.1:443  the feed's first address, and a proxy: the same
#   198.51.100.2:443  the stand-in (the feed's second address, and the site)
#   198.51.100.4:443  a certificate of the stand-in CA for another name
#
# The test cases are GatewayNetns.* of the network test program.
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${KCS_GATEWAY_NETNS_INSIDE:-} != 1 ]]; then
    . tests/standin/lib.sh
    if why=$(standin_missing); then
        tap_missing "gateway route-feed fallback" "$why"
        tap_end
    fi
    if ! unshare --net --mount true 2>/dev/null; then
        tap_skip "gateway route-feed fallback" "cannot make network namespaces here (needs root)"
        tap_end
    fi
    # Everything below runs inside; its TAP lines come out here.
    unshare --net --mount --propagation private -- env KCS_GATEWAY_NETNS_INSIDE=1 bash "$0" "$@"
    exit
fi

# --- inside the namespaces -------------------------------------------------------------------
. tests/standin/lib.sh
REPO=$(pwd)
NATIVE=$KCS_BUILD_HOST/tests/edgeclient_tests
WINDOWS=$KCS_BUILD_WINDOWS/tests/edgeclient_tests.exe
WINE_RUN=$KCS_WINE_RUN
[[ $WINE_RUN == /* ]] || WINE_RUN=$REPO/$WINE_RUN

ip link set lo up || tap_bail "cannot bring up lo in the namespace"
for a in 1 2 3 4; do
    ip addr add "198.51.100.$a/32" dev lo || tap_bail "cannot add 198.51.100.$a"
done
# Only the namespace's own addresses answer, and only those four are used.
ip -4 addr show dev lo | grep -q 198.51.100.4 || tap_bail "addresses missing"

pids=()
stop_helpers() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
tap_at_exit stop_helpers

# Silent listeners: the kernel completes the TCP handshake, nobody ever reads or answers.
"$PYTHON" - <<'EOF' &
import socket, time
socks = []
for a in ("198.51.100.1", "198.51.100.3"):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a, 443))
    s.listen(64)
    socks.append(s)
while True:
    time.sleep(3600)
EOF
pids+=($!)

# A certificate of the stand-in CA for a name that is not the gateway's.
openssl req -newkey rsa:2048 -nodes -subj "/CN=other.kestrune.test" -keyout "$scratch/other.key" \
    -out "$scratch/other.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:other.kestrune.test\n' >"$scratch/other.ext"
openssl x509 -req -in "$scratch/other.csr" -CA "$STANDIN_DATA/ca.pem" -CAkey "$STANDIN_DATA/ca.key.pem" \
    -CAcreateserial -days 2 -extfile "$scratch/other.ext" -out "$scratch/other.pem" >/dev/null 2>&1 ||
    tap_bail "cannot make the other certificate"
openssl s_server -quiet -www -accept 198.51.100.4:443 -cert "$scratch/other.pem" -key "$scratch/other.key" \
    >/dev/null 2>&1 </dev/null &
pids+=($!)

"$STANDIN_SERVER" --data "$STANDIN_DATA" --listen 198.51.100.2:443 --control 127.0.0.1:0 \
    --ready-file "$scratch/ready.json" --quiet 2>"$scratch/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [[ -f $scratch/ready.json ]] && break
    sleep 0.1
done
[[ -f $scratch/ready.json ]] || tap_bail "the stand-in did not start: $(cat "$scratch/server.log")"
for _ in $(seq 50); do
    (exec 3<>/dev/tcp/198.51.100.4/443) 2>/dev/null && break
    sleep 0.1
done

export KCS_TEST_NETNS=1
export KCS_TEST_STANDIN_PORT=443
export KCS_TEST_STANDIN_CONTROL
KCS_TEST_STANDIN_CONTROL=$(json_get "$(cat "$scratch/ready.json")" control_port)

# Wine makes its sockets in the wineserver: one started outside would dial outside. A
# private /tmp/.wine-UID gives the programs here a wineserver of their own, and a prefix
# of its own that nothing outside uses at the same time.
wine_dir=/tmp/.wine-$(id -u)
mkdir -p -m 700 -- "$wine_dir"
mount -t tmpfs -o mode=700 tmpfs "$wine_dir"
export WINEPREFIX=${KCS_NETNS_WINEPREFIX:-$REPO/build/wineprefix-netns}
mkdir -p -- "$(dirname -- "$WINEPREFIX")"
exec {prefix_lock}>"$WINEPREFIX.netns-lock"
flock "$prefix_lock"
stop_wineserver() {
    local ws
    for ws in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
        [[ -n $ws && -x $ws ]] && { WINEPREFIX=$WINEPREFIX "$ws" -k >/dev/null 2>&1 || true; break; }
    done
}
tap_at_exit stop_wineserver

run() {
    local name=$1 prefix=$2
    shift 2
    local xml=$scratch/$name.xml
    KCS_TEST_STANDIN_DATA="$prefix$STANDIN_DATA" timeout 300 "$@" --gtest_filter='GatewayNetns.*' \
        --gtest_output="xml:$prefix$xml" >"$scratch/$name.out" 2>&1
    local rc=$?
    if [[ ! -s $xml ]]; then
        mapfile -t lines < <(tail -n 30 "$scratch/$name.out")
        tap_not_ok "$name: the test program wrote no report (exit status $rc)" "${lines[@]}"
        return
    fi
    while IFS=$'\t' read -r verdict case message; do
        case $verdict in
            PASS) tap_ok "$name: $case" ;;
            *) tap_not_ok "$name: $case" "$message" ;;
        esac
    done < <("$PYTHON" - "$xml" <<'EOF'
import sys, xml.etree.ElementTree as ET
cases = list(ET.parse(sys.argv[1]).iter("testcase"))
if not cases:
    print("FAIL\tno test case ran\tthe filter matched nothing")
for case in cases:
    name = case.get("classname") + "." + case.get("name")
    failure = case.find("failure")
    skipped = case.find("skipped") is not None or case.get("result") == "skipped"
    if failure is not None:
        print("FAIL\t" + name + "\t" + (failure.get("message") or "").replace("\t", " ").replace("\n", " | ")[:800])
    elif skipped:
        # Inside the namespace nothing may be skipped.
        print("FAIL\t" + name + "\tskipped inside the namespace")
    else:
        print("PASS\t" + name + "\t")
EOF
)
}

if [[ -x $NATIVE ]]; then
    run native "" "$NATIVE"
else
    tap_missing "native" "$NATIVE (build the host preset)"
fi
if [[ -f $WINDOWS ]]; then
    run wine Z: "$WINE_RUN" "$WINDOWS"
else
    tap_missing "wine" "$WINDOWS (build the windows preset)"
fi
tap_end
