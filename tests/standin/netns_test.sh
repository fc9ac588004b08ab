#!/usr/bin/env bash
# tools/standin/netns-run: inside it the stand-in host names resolve to the stand-in on
# port 443 — for curl and for Wine programs — and nothing of it leaks outside.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

NETNS_RUN=tools/standin/netns-run
PROBE=$KCS_BUILD_WINDOWS/tools/kestrune-net-probe.exe

if reason=$(standin_missing); then
    tap_missing "netns-run" "$reason"
    tap_end
    exit
fi
if ! unshare --net --mount true 2>/dev/null; then
    tap_skip "netns-run" "cannot make network namespaces here (needs root)"
    tap_end
    exit
fi

netns() {
    "$NETNS_RUN" --data "$STANDIN_DATA" --server "$STANDIN_SERVER" --log "$scratch/server.log" \
        --control-port 18444 -- "$@"
}

names_reach_the_standin() {
    local out version
    version=$(json_get "$(cat "$STANDIN_DATA/standin.json")" channel_version)
    # No --connect-to and no --resolve: the names come from the namespace's hosts file.
    out=$(netns env PACKAGE="/docs/downloads/installers/codex-runtime/$version/codex-package-x86_64-pc-windows-msvc.tar.gz" bash -c '
        curl -sS --cacert "$KCS_STANDIN_CA" -o /dev/null -w "%{http_code} %{remote_ip}:%{remote_port}\n" \
            https://www.kestrune.test/docs/downloads/installers/codex-runtime/channel/stable.json
        curl -sS --cacert "$KCS_STANDIN_CA" -o /dev/null -w "%{http_code}\n" \
            -H "Authorization: Bearer sk-kestrune-test-101" https://api.kestrune.test/v1/models
        for host in dl direct edge; do
            curl -sS --cacert "$KCS_STANDIN_CA" -o /dev/null -w "%{http_code} " -H "Range: bytes=0-9" \
                "https://$host.kestrune.test$PACKAGE"
        done
        echo
        curl -sS "$KCS_STANDIN_CONTROL/health" | tr -d " \n"; echo')
    expect_eq "curl inside" "$out" $'200 127.0.0.1:443\n200\n206 206 206 \n{"ok":true}'
}

nothing_leaks_outside() {
    local before after
    before=$(sha256sum /etc/hosts)
    netns true || fail "netns-run failed"
    after=$(sha256sum /etc/hosts)
    expect_eq "/etc/hosts outside" "$after" "$before" || return 1
    grep -q 'kestrune\.test' /etc/hosts && fail "the stand-in names are in the real hosts file"
    ! getent hosts www.kestrune.test >/dev/null || fail "www.kestrune.test resolves outside"
}

status_passes_through() {
    local rc=0
    netns sh -c 'exit 7' || rc=$?
    expect_eq "exit status" "$rc" 7 || return 1
    # The server ran only as long as the command did.
    grep -q 'https on 0.0.0.0:443' "$scratch/server.log" || fail "no server start in the log"
    grep -q 'stopped' "$scratch/server.log" || fail "the server was not stopped: $(cat "$scratch/server.log")"
}

wine_resolves_names() {
    local out
    out=$(netns "$KCS_WINE_RUN" "$PROBE" www.kestrune.test 443 2>&1 | tr -d '\r')
    grep -qx 'address=127.0.0.1:443' <<<"$out" || fail "the name did not resolve to the stand-in: $out"
    grep -qx 'connected' <<<"$out" || fail "no connection: $out"
}

check "inside: the five names reach the stand-in on 443 through the CA, and the control port answers" names_reach_the_standin
check "outside: the hosts file and name resolution are untouched" nothing_leaks_outside
check "the command's exit status is returned and the server stops with it" status_passes_through
if [[ -f $PROBE ]]; then
    check "inside: a Wine program resolves a stand-in name and connects to it" wine_resolves_names
else
    tap_missing "inside: a Wine program resolves a stand-in name and connects to it" "$PROBE (build the windows preset)"
fi

tap_end
