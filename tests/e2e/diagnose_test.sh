#!/usr/bin/env bash
# The report for support, from the real stand-in build of the program under Wine, against
# the stand-in service in a private network namespace: a setup made with a sign-in whose
# secrets (API key, access token, password, device identity) are made up for this run,
# then the report with every host healthy, with the gateway's name blocked so that the
# route feed's address carries it, through a proxy with a user name and password, with the
# service's clock ten minutes ahead, and with every host stalling. No secret may show in
# any report or in the files a report names.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"

EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
NETNS_RUN=$KCS_REPO/tools/standin/netns-run
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

if [[ ! -f $EXE ]]; then
    tap_missing "the report for support" "$EXE (build the windows preset)"
    tap_end
fi
if ! command -v tmux >/dev/null; then
    tap_missing "the report for support" "tmux (scripts/bootstrap installs it)"
    tap_end
fi
if ! unshare -rn true 2>/dev/null; then
    tap_skip "the report for support" "cannot make network namespaces here (needs root)"
    tap_end
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-diagnose.XXXXXX")
tap_at_exit "[[ -n \${KCS_KEEP_WORK:-} ]] || rm -rf -- '$WORK'"
ROOT_UNIX="$WORK/data root"
ROOT="Z:${ROOT_UNIX//\//\\}"
mkdir -p -- "$ROOT_UNIX"
. "$KCS_REPO/tests/e2e/wizard_lib.sh"
wl_own_prefix diagnose

random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
KEY=sk-canary-$(random_hex 12)
PASSWORD=pw-canary-$(random_hex 12)
ACCOUNT=canary@kestrune.test
# 43 characters of base64url, as the login device identity is stored. The access token
# is the one the service hands out in the sign-in (fresh for each run), read from its log.
TOKEN=""
DEVICE=$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n')
printf '%s' "$DEVICE" >"$ROOT_UNIX/login-device"
cat >"$WORK/scenario.json" <<EOF
{
  "account": {"name": "$ACCOUNT", "password": "$PASSWORD", "phone": "allowed"},
  "auth": {"auto_approve_after_polls": 1},
  "keys": [
    {"id": "101", "name": "Codex 日常", "preview": "sk-can…", "group": "codex", "platform": "openai",
     "status": "active", "selectable": true, "secret": "$KEY"}
  ]
}
EOF

# Runs inside the namespace: applies a scenario patch, sources a setup script when given
# (the namespace's hosts and addresses), runs the program, keeps the request log.
#   inside PATCH SETUP LOG PROGRAM [ARGS...]
INSIDE=$WORK/inside
cat >"$INSIDE" <<'EOF'
#!/usr/bin/env bash
patch=$1 setup=$2 log=$3
shift 3
if [[ -n $patch ]] && ! curl -sSf -X POST "$KCS_STANDIN_CONTROL/scenario" --data-binary "$patch" >/dev/null; then
    echo "the stand-in refused the scenario patch: $patch" >&2
    exit 97
fi
if [[ -n $setup ]]; then
    # shellcheck disable=SC1090
    . "$setup" || exit 98
fi
start=$(date +%s%N)
"$KCS_WINE_RUN" "$@"
rc=$?
echo "$(( ($(date +%s%N) - start) / 1000000 ))" >"$log.ms"
# What the setup started (a proxy) ends with the run: it holds the prefix's lock.
kill $(jobs -p) 2>/dev/null
curl -sSf "$KCS_STANDIN_CONTROL/log" >"$log" || echo "no request log from the stand-in" >&2
exit "$rc"
EOF
chmod +x "$INSIDE"

# program INPUT OUT PATCH SETUP [ARGS...]: one run with INPUT piped in and the scenario
# patched; OUT gets both output streams, OUT.log the request log, OUT.log.ms the run's
# time; the exit status is returned.
program() {
    local input=$1 out=$2 patch=$3 setup=$4
    shift 4
    printf '%s' "$input" | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT NO_COLOR=1 timeout 600 \
        "$NETNS_RUN" --scenario "$WORK/scenario.json" --log "$WORK/standin.log" -- \
        "$INSIDE" "$patch" "$setup" "$out.log" "$EXE" "$@" >"$out" 2>&1
}
diagnose() { program "" "$1" "${2:-}" "${3:-}" diagnose; }

has() { grep -qF -- "$2" "$1" || fail "missing from the output: $2"; }
lacks() { if grep -qF -- "$2" "$1"; then fail "in the output, and should not be: $2"; fi; }
# count FILE TEXT: how many lines hold TEXT.
count() { grep -cF -- "$2" "$1"; }

# The five hosts the report looks at, each once.
HOSTS=(www.kestrune.test dl.kestrune.test direct.kestrune.test edge.kestrune.test api.kestrune.test)
each_host_once() {
    local h
    for h in "${HOSTS[@]}"; do
        grep -qE "^(站点|下载|网关)  $h\$" "$1" || fail "no check of $h"
    done
}

# The secrets of this run: none may show in the report or in a file the report names.
no_secret_in() {
    local out=$1 f secret
    # The setup ran in a subshell of its own: its token comes back through a file.
    [[ -n $TOKEN ]] || TOKEN=$(cat "$WORK/token" 2>/dev/null)
    [[ ${#TOKEN} == 43 ]] || fail "no access token of the setup to look for"
    for secret in "$KEY" "$PASSWORD" "$TOKEN" "$DEVICE"; do
        lacks "$out" "$secret"
    done
    for f in "$ROOT_UNIX/profiles/kestrune-custom.json" "$ROOT_UNIX/launchers/Start-Kestrune-Codex.cmd"; do
        [[ -f $f ]] || { fail "the report names $f, which is not there"; continue; }
        for secret in "$KEY" "$PASSWORD" "$TOKEN" "$DEVICE"; do
            ! grep -qF -- "$secret" "$f" || fail "a secret is in $f"
        done
    done
}

# The setup, on a console (the password is asked only there): the first run installs
# Codex, signs in with account, password and phone approval, takes the key and the
# defaults, and starts Codex.
wl_init
WL_SCENARIO=$WORK/scenario.json
wait_for() { wl_wait_for "$1" "${2:-30}" || fail "waited for: $1" "$(wl_screen)"; }
a_phone_sign_in_with_made_up_secrets() {
    local step rc
    wl_start "$WORK/setup" 100 40 KESTRUNE_CODEX_ORVIK_ROOT="$ROOT" NO_COLOR=1 -- "$KCS_WINE_RUN" "$EXE" ||
        { fail "no terminal"; return 1; }
    wait_for "╭─ 选择连接方式" 300 || return 1
    wl_keys Down Down Enter
    wait_for "Kestrune 账号：" || return 1
    wl_keys -l "$ACCOUNT"
    wl_keys Enter
    wait_for "密码（不会显示）：" || return 1
    sleep 0.5
    wl_keys -l "$PASSWORD"
    wl_keys Enter
    wait_for "选用 API Key" 60 || return 1
    wl_keys Enter
    for step in "╭─ 选择模型" "╭─ 沙盒模式" "╭─ 审批方式" "╭─ 接下来"; do
        wait_for "$step" 60 || return 1
        wl_keys Enter
    done
    wait_for "model_provider=kestrune-custom" 60 || return 1
    rc=$(wl_wait_end 60) || { fail "the run did not end" "$(wl_screen)"; return 1; }
    expect_eq "exit status (Codex's)" "$rc" 0
    # The made-up secrets were in play: the password went to the phone call, the device
    # identity to the gateway; the access token is the one the key list was asked with.
    TOKEN=$("$PYTHON" - "$WORK/setup/log.json" "$PASSWORD" "$DEVICE" <<'PY'
import json, sys
log, password, device = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
text = json.dumps(log, ensure_ascii=False)
tokens = {e["authorization"][len("Bearer "):] for e in log
          if e["path"] == "/api/v1/tools/keys" and str(e.get("authorization") or "").startswith("Bearer ")}
if password in text and device in text and len(tokens) == 1:
    print(tokens.pop())
PY
)
    echo "$TOKEN" >"$WORK/token"
    [[ ${#TOKEN} == 43 ]] || fail "the made-up secrets were not used, or no access token was"
    grep -qF -- "$KEY" "$ROOT_UNIX/codex-home/config.toml" || fail "the key was not saved for Codex"
}
check "setup: phone sign-in with made-up key, token, password and device identity; Codex starts" \
    a_phone_sign_in_with_made_up_secrets

healthy() {
    local out=$WORK/healthy.out rc=0
    diagnose "$out" || rc=$?
    sed 's/^/# /' "$out"
    expect_eq "exit status" "$rc" 0
    grep -qE '^版本  [0-9]+\.[0-9]+\.[0-9]+（standin）$' "$out" || fail "no version with its build"
    has "$out" "启动配置  $ROOT\\profiles\\kestrune-custom.json（存在，有效）"
    has "$out" "启动入口  $ROOT\\launchers\\Start-Kestrune-Codex.cmd（存在，与当前版本写入的一致）"
    grep -qE '^Codex CLI  .*\\codex\.exe（启动检查通过）$' "$out" || fail "no runtime that passed its check"
    has "$out" "代理（站点和下载）  直连"
    has "$out" "代理（网关）  直连"
    each_host_once "$out"
    expect_eq "hosts answered directly" "$(count "$out" "  地址  127.0.0.1（直连）")" 5
    expect_eq "hosts with their times" "$(grep -cE '^  耗时  解析 [0-9.]+ ms，TCP 连接 [0-9.]+ ms，TLS 握手 [0-9.]+ ms$' "$out")" 5
    # Each certificate with its issuer and dates, or the plain word that the TLS library
    # gives none out.
    expect_eq "certificates" "$(( $(count "$out" "  证书  颁发者 ") + $(count "$out" "  证书  本机的 TLS 库未提供证书信息") ))" 5
    expect_eq "answers" "$(grep -cE '^  HTTP  [0-9]{3}$' "$out")" 5
    has "$out" "  HTTP  401"
    expect_eq "clocks in step" "$(grep -cE '^  服务器时间  .* GMT（与本机相差 [0-9]+ 秒）$' "$out")" 5
    has "$out" "  路径  直连"
    lacks "$out" "结果"
    lacks "$out" "时钟偏差"
    # Written to a file: just the report, no offer to copy it.
    lacks "$out" "按 C 复制报告"
    no_secret_in "$out"
}
check "healthy: each host's address, times, certificate, status and clock; the gateway directly; no secret" healthy

# The gateway's name points where nothing answers (an address with no route in the
# namespace); the feed names an address on the namespace's loopback where the stand-in
# listens.
gateway_blocked() {
    local out=$WORK/blocked.out rc=0 setup=$WORK/blocked.sh
    cat >"$setup" <<'EOF'
# The namespace's own hosts file, rewritten in place.
hosts=$(sed 's/ api\.kestrune\.test//' /etc/hosts)
printf '%s\n192.0.2.1\tapi.kestrune.test\n' "$hosts" >/etc/hosts
ip addr add 198.51.100.7/32 dev lo
EOF
    diagnose "$out" '{"feed":{"addresses":["198.51.100.7"]}}' "$setup" || rc=$?
    sed 's/^/# /' "$out"
    expect_eq "exit status" "$rc" 0
    each_host_once "$out"
    has "$out" "  路径  直连失败，经路由表地址 198.51.100.7"
    has "$out" "  地址  198.51.100.7（直连）"
    has "$out" "  HTTP  401"
    "$PYTHON" - "$out.log" <<'PY' || fail "the feed was not fetched, or the gateway not reached through it"
import json, sys
log = json.load(open(sys.argv[1]))
feed = [e for e in log if e["path"] == "/.well-known/kestrune-gateway-routes.json"]
gateway = [e for e in log if e["host"] == "api.kestrune.test"]
print("# feed requests:", len(feed), "gateway requests:", len(gateway))
sys.exit(0 if feed and gateway else 1)
PY
    no_secret_in "$out"
}
check "gateway blocked: reached through the route feed's address, and the report says so" gateway_blocked

# A proxy with a user name and password of its own: a small CONNECT proxy on the
# namespace's loopback that counts the tunnels it made.
proxy_with_credentials() {
    local out=$WORK/proxy.out rc=0 setup=$WORK/proxy.sh proxy_secret
    proxy_secret=px-canary-$(random_hex 8)
    cat >"$WORK/proxy.py" <<'EOF'
import socket, sys, threading
tunnels = open(sys.argv[1], "a")
def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
def serve(c):
    head = b""
    while b"\r\n\r\n" not in head:
        more = c.recv(4096)
        if not more:
            return c.close()
        head += more
    line = head.split(b"\r\n")[0].decode()
    method, target = line.split(" ")[:2]
    if method != "CONNECT":
        c.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        return c.close()
    host, port = target.rsplit(":", 1)
    up = socket.create_connection(("127.0.0.1", int(port)))
    tunnels.write(target + "\n"); tunnels.flush()
    c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(c, up), daemon=True).start()
    pipe(up, c)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 3128))
s.listen(64)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
EOF
    cat >"$setup" <<EOF
$PYTHON '$WORK/proxy.py' '$WORK/tunnels.txt' &
for _ in \$(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/3128) 2>/dev/null && break; sleep 0.1; done
EOF
    : >"$WORK/tunnels.txt"
    HTTPS_PROXY="http://kcs-user:$proxy_secret@127.0.0.1:3128" diagnose "$out" "" "$setup" || rc=$?
    sed 's/^/# /' "$out"
    expect_eq "exit status" "$rc" 0
    has "$out" "代理  HTTPS_PROXY=http://***@127.0.0.1:3128"
    has "$out" "代理（站点和下载）  http://***@127.0.0.1:3128（来自 HTTPS_PROXY）"
    has "$out" "代理（网关）  http://***@127.0.0.1:3128（来自 HTTPS_PROXY）"
    each_host_once "$out"
    expect_eq "hosts reached through the proxy" "$(count "$out" "  地址  127.0.0.1（代理）")" 5
    has "$out" "  路径  经代理"
    expect_eq "answers" "$(grep -cE '^  HTTP  [0-9]{3}$' "$out")" 5
    expect_eq "tunnels" "$(sort -u "$WORK/tunnels.txt" | wc -l)" 5
    lacks "$out" "$proxy_secret"
    lacks "$out" "kcs-user"
    no_secret_in "$out"
}
check "a proxy with a password: every host through it, the proxy and its source named, the password masked" \
    proxy_with_credentials

clock_ahead() {
    local out=$WORK/clock.out rc=0
    diagnose "$out" '{"clock":{"offset":600}}' || rc=$?
    sed 's/^/# /' "$out"
    expect_eq "exit status" "$rc" 0
    each_host_once "$out"
    expect_eq "hosts whose clock is off" "$(count "$out" "（时钟偏差 10 分钟：服务器比本机快")" 5
    lacks "$out" "与本机相差"
}
check "the service's clock ten minutes ahead: every host flags the skew" clock_ahead

# Every host takes the connection and then says nothing for two minutes. The report keeps
# its real time limits here, the one case that does: it must be out well before any host
# answers, with each check saying it timed out.
every_host_stalls() {
    local out=$WORK/stall.out rc=0 ms
    diagnose "$out" '{"faults":[{"kind":"delay","seconds":120}]}' || rc=$?
    sed 's/^/# /' "$out"
    ms=$(cat "$out.log.ms" 2>/dev/null || echo 0)
    echo "# the report took $ms ms, Wine's start included"
    expect_eq "exit status" "$rc" 0
    each_host_once "$out"
    expect_eq "checks that timed out" "$(grep -cE '^  结果  超时' "$out")" 5
    lacks "$out" "  HTTP  "
    # Wine's start comes on top of the report's 30 s; a report that waited for a host
    # would take the stall's 120.
    ((ms > 0 && ms < 45000)) || fail "the report took $ms ms"
}
check "every host stalling: the report is out within its limit and each check says it timed out" every_host_stalls

# On a console the report ends with the offer to copy it; C takes it to the clipboard
# program (Wine has none: the report says so and points to the terminal's selection).
copy_on_a_console() {
    local rc history
    wl_start "$WORK/console" 100 60 KESTRUNE_CODEX_ORVIK_ROOT="$ROOT" NO_COLOR=1 -- "$KCS_WINE_RUN" "$EXE" diagnose ||
        { fail "no terminal"; return 1; }
    wait_for "按 C 复制报告，其他键退出" 60 || return 1
    wl_keys c
    wait_for "剪贴板不可用，请用终端的文本选择功能复制。" 30 || return 1
    rc=$(wl_wait_end 30) || { fail "the run did not end" "$(wl_screen)"; return 1; }
    expect_eq "exit status" "$rc" 0
    history=$(wl_history)
    grep -qF "kestrune-codex-setup 诊断报告" <<<"$history" || fail "no report above the offer"
    grep -qE "^输出  控制台 0x[0-9a-f]+，代码页 [0-9]+" <<<"$history" || fail "the output is not shown as a console"
}
check "on a console: the report, then C tries the clipboard and says where to copy from instead" copy_on_a_console

tap_end
