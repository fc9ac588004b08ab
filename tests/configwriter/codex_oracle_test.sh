#!/usr/bin/env bash
# The real Codex CLI (the pinned npm package, fetched once into the dependency cache by
# scripts/fetch-codex) reads every configuration the writer makes from a corpus of
# real-world config.toml files, with --strict-config, so an unknown or mistyped key fails:
#
#   - the writer saves from each file (the same steps as a full save) and every key and
#     value the tool does not own is still in the output, of the same kind and form;
#   - Codex started on that CODEX_HOME calls POST /v1/responses on the line's address with
#     the chosen key and model;
#   - Codex started with -p kestrune-custom on a CODEX_HOME holding the line file alone
#     does the same.
#
# Codex runs in a private network namespace made here, where the line's address is a
# loopback logger (tests/configwriter/responses_logger.py, HTTPS with a CA made here) and
# nothing else is reachable. MCP servers of the corpus that would be started through npx
# or uvx find stand-ins that exit at once.
set -uo pipefail
cd "$(dirname "$0")/../.."

CORPUS=(tests/data/configwriter/codex/*.toml
        tests/data/configwriter/{01-basic,02-profiles,03-mcp-servers,04-providers,10-projects,11-bom-crlf,12-sandbox-and-env,13-existing-line}.toml)

if [[ ${KCS_ORACLE_INSIDE:-} != 1 ]]; then
    . tests/lib/tap.sh
    if [[ ! -x $KCS_BUILD_HOST/tests/configwriter_driver ]]; then
        tap_missing "Codex reads what the writer writes" "$KCS_BUILD_HOST/tests/configwriter_driver (cmake --build build/host)"
        tap_end
    fi
    if ! codex=$(scripts/fetch-codex); then
        tap_not_ok "Codex reads what the writer writes" "scripts/fetch-codex could not provide the Codex CLI"
        tap_end
    fi
    if ! unshare --net true 2>/dev/null; then
        tap_skip "Codex reads what the writer writes" "cannot make network namespaces here (needs root)"
        tap_end
    fi
    # Everything below runs inside; its TAP lines come out here. A mount namespace of its
    # own too, where that is possible, for the host names below.
    if unshare --net --mount true 2>/dev/null; then
        unshare --net --mount -- env KCS_ORACLE_INSIDE=1 KCS_ORACLE_OWN_MOUNTS=1 KCS_CODEX="$codex" bash "$0" "$@"
    else
        unshare --net -- env KCS_ORACLE_INSIDE=1 KCS_CODEX="$codex" bash "$0" "$@"
    fi
    exit
fi

# --- inside the namespace --------------------------------------------------------------------
. tests/lib/tap.sh
DRIVER=$KCS_BUILD_HOST/tests/configwriter_driver
CODEX=$KCS_CODEX
PORT=8443
ORIGIN=https://127.0.0.1:$PORT
MODELS=(gpt-5-codex gpt-5.1 claude-sonnet-4.5 deepseek-v3.1 qwen3-coder-plus kimi-k2:0905)
# Codex runs at once; each mostly waits on its own start-up.
PARALLEL=${KCS_ORACLE_PARALLEL:-3}

ip link set lo up || tap_bail "cannot bring up lo in the namespace"
work=$(mktemp -d "${TMPDIR:-/tmp}/kcs-oracle.XXXXXX")
logger_pid=""
stop_logger() {
    [[ -n $logger_pid ]] && kill "$logger_pid" 2>/dev/null && wait "$logger_pid" 2>/dev/null
    rm -rf -- "$work"
}
tap_at_exit stop_logger

# A CA of this run and a certificate for 127.0.0.1; Codex trusts the CA through
# CODEX_CA_CERTIFICATE.
(
    cd "$work" &&
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
            -days 2 -subj /CN=kcs-oracle-ca -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign &&
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
            -subj /CN=127.0.0.1 &&
        printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext &&
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
            -extfile ext
) >"$work/openssl.log" 2>&1 || tap_bail "cannot make the test certificates: $(tail -n 3 "$work/openssl.log")"

mkfifo "$work/ready"
python3 tests/configwriter/responses_logger.py "$work/server.pem" "$work/server.key" "$PORT" "$work/requests.jsonl" \
    >"$work/ready" 2>"$work/logger.err" &
logger_pid=$!
read -r ready <"$work/ready" || true
[[ $ready == ready ]] || tap_bail "the logger did not start: $(cat "$work/logger.err")"

# MCP servers that would be fetched and started by npx or uvx end at once instead.
mkdir -p "$work/bin" "$work/workspace"

# Codex looks for a newer release and for its feature switches on hosts of its makers.
# With no name server reachable, each lookup waits for the resolver's time-outs, several
# seconds a run; named here, they lead to loopback, where nothing listens on 443, and fail
# at once.
if [[ ${KCS_ORACLE_OWN_MOUNTS:-} == 1 ]]; then
    { cat /etc/hosts; printf '127.0.0.1 api.github.com chatgpt.com ab.chatgpt.com\n'; } >"$work/hosts"
    mount --bind "$work/hosts" /etc/hosts || echo "# /etc/hosts not replaced: each Codex run waits on name look-ups"
fi
for stub in npx uvx; do
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/$stub"
    chmod +x "$work/bin/$stub"
done

# codex_run NAME HOME [ARGS...]: one Codex run on HOME; status and output land in
# $work/runs/NAME.status and NAME.out.
codex_run() {
    local name=$1 home=$2 status=0
    shift 2
    PATH="$work/bin:$PATH" HOME="$work/user-home" CODEX_HOME="$home" CODEX_CA_CERTIFICATE="$work/ca.pem" \
        timeout 300 "$CODEX" exec --strict-config --skip-git-repo-check -C "$work/workspace" "$@" "say ok" \
        </dev/null >"$work/runs/$name.out" 2>&1 || status=$?
    echo "$status" >"$work/runs/$name.status"
}
export -f codex_run
export CODEX work
mkdir -p "$work/runs" "$work/user-home"

# The writer's side, one case per file; the Codex runs are queued for afterwards. (cname,
# as check's own locals include "name".)
queue=()
declare -A key_of model_of
n=0
for input in "${CORPUS[@]}"; do
    cname=$(basename "$input" .toml)
    [[ $input == */codex/* ]] || cname=fixture-$cname
    model=${MODELS[n % ${#MODELS[@]}]}
    n=$((n + 1))
    base=$work/homes/$cname
    line=$work/homes/$cname-line
    mkdir -p "$base" "$line"
    # A key of its own per run tells the runs apart in the logger's record.
    key_of[$cname]=sk-oracle-$n-base-$RANDOM$RANDOM
    key_of[$cname-line]=sk-oracle-$n-line-$RANDOM$RANDOM
    model_of[$cname]=$model
    model_of[$cname-line]=$model

    written() {
        local out
        out=$("$DRIVER" save "$input" "$base" "$ORIGIN/v1/" "${key_of[$cname]}" "$model" workspace-write auto) ||
            fail "the writer refused $input: $out"
        [[ -s $base/config.toml ]] || fail "no config.toml written"
        out=$("$DRIVER" kept "$input" "$base/config.toml") || fail "a value the tool does not own changed: $out"
        # The line file of the -p run: written for that run's key, and alone in its home.
        out=$("$DRIVER" save - "$line" "$ORIGIN" "${key_of[$cname-line]}" "$model") || fail "line file: $out"
        rm -f -- "$line/config.toml"
        [[ -s $line/kestrune-custom.config.toml ]] || fail "no line file written"
    }
    check "$cname: the writer saves and keeps every value it does not own" written
    queue+=("$cname	$base" "$cname-line	$line	-p	kestrune-custom")
done

# A broken file is refused with where it is broken, and nothing is written.
broken() {
    local home=$work/homes/broken out
    mkdir -p "$home"
    printf 'model = "o3"\n[mcp_servers.docs]\nargs = ["-y",\n  "x" "y"]\n' >"$work/broken.toml"
    out=$("$DRIVER" save "$work/broken.toml" "$home" "$ORIGIN" sk-oracle-broken-1 gpt-5) && fail "a broken file was accepted"
    expect_eq "message" "$out" "原 config.toml 格式有误（第 4 行第 7 列）；已停止，原文件保持不变"
    [[ -z $(ls -A "$home") ]] || fail "files were written: $(ls -A "$home")"
}
check "a broken file is refused with its line and column" broken

started=$SECONDS
printf '%s\n' "${queue[@]}" | xargs -d '\n' -P "$PARALLEL" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r -a a <<<"$1"; codex_run "${a[@]}"' _ {}
elapsed=$((SECONDS - started))

# called NAME: the run ended well and the logger saw its key ask for its model.
called() {
    local name=$1 status
    status=$(cat "$work/runs/$name.status" 2>/dev/null || echo missing)
    if [[ $status != 0 ]]; then
        fail "codex exited with status $status:"
        sed 's/^/  /' "$work/runs/$name.out" | grep -v '^  *$' | tail -n 15 >&2
        return 1
    fi
    python3 - "$work/requests.jsonl" "${key_of[$name]}" "${model_of[$name]}" <<'EOF' || fail "no request of this run"
import json, sys
log, key, model = sys.argv[1:]
seen = []
for line in open(log, encoding="utf-8"):
    e = json.loads(line)
    if e["authorization"] != "Bearer " + key:
        continue
    seen.append((e["method"], e["path"], (e["body"] or {}).get("model")))
    if e["method"] == "POST" and e["path"] == "/v1/responses" and (e["body"] or {}).get("model") == model:
        sys.exit(0)
print("requests with this key:", seen or "none", file=sys.stderr)
sys.exit(1)
EOF
}
for entry in "${queue[@]}"; do
    name=${entry%%	*}
    if [[ $entry == *"	-p	"* ]]; then
        check "${name%-line}: codex -p kestrune-custom on the line file alone calls the line" called "$name"
    else
        check "$name: codex reads config.toml and calls the line with the key and model" called "$name"
    fi
done
echo "# ${#queue[@]} Codex runs in ${elapsed} s ($PARALLEL at a time)"
tap_end
