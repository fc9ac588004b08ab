#!/usr/bin/env bash
# Secrets stay where they belong. The real stand-in build of the wizard runs on a console
# (tmux under Wine) against the stand-in service in a private network namespace and
# connects through each of the four sign-ins in turn, with an API key and a password made
# up for this run. Afterwards neither may show on the terminal, in any file under the data
# root or the Wine prefix (except the key in the two Codex configuration files that must
# hold it, and their backups), or in the service's request log beyond the requests that
# must carry them: the password in the phone-approval call, the key in its own model
# list call.
#
# Prints TAP lines; exits non-zero when a case failed. Run from the repository root (./test
# sets KCS_BUILD_STANDIN and KCS_WINE_RUN).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
NETNS_RUN=$KCS_REPO/tools/standin/netns-run
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

if ! command -v tmux >/dev/null; then
    tap_missing "secrets through the four sign-ins" "tmux (scripts/bootstrap installs it)"
    tap_end
fi
if [[ ! -f $EXE ]]; then
    tap_missing "secrets through the four sign-ins" "$EXE (build the windows preset)"
    tap_end
fi
if ! unshare -rn true 2>/dev/null; then
    tap_skip "secrets through the four sign-ins" "cannot make network namespaces here (needs root)"
    tap_end
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-canary.XXXXXX")
tap_at_exit "[[ -n \${KCS_KEEP_WORK:-} ]] || rm -rf -- '$WORK'"
ROOT_UNIX="$WORK/data root"
ROOT="Z:${ROOT_UNIX//\//\\}"
mkdir -p -- "$ROOT_UNIX"
# A prefix of the suite's own, cleared of earlier runs' files: what is found in it
# afterwards was written by these runs.
. tests/e2e/wizard_lib.sh
wl_own_prefix canary

KEY=sk-canary-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
PASSWORD=pw-canary-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
ACCOUNT=canary@kestrune.test
# The service: the account with this password, one usable key with this secret, and
# approvals that come by themselves (after the phone call for a phone sign-in).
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

wl_init
WL_SCENARIO=$WORK/scenario.json
# Everything each run showed, kept for the final look.
: >"$WORK/screens.txt"

# run NAME: one wizard run in a fresh 100×40 window; its state folder (with the service's
# request log, log.json) is $WORK/NAME.
run() {
    wl_start "$WORK/$1" 100 40 KESTRUNE_CODEX_ORVIK_ROOT="$ROOT" NO_COLOR=1 -- "$KCS_WINE_RUN" "$EXE"
}
keys() { wl_keys "$@"; }
typed() { wl_keys -l "$1"; }
wait_for() {
    wl_wait_for "$1" "${2:-30}" || fail "waited for: $1" "$(wl_screen)"
}
# Collects the run's screen and waits for its end; its exit status must be 0.
finish() {
    local rc
    rc=$(wl_wait_end 60) || fail "the run did not end" "$(wl_screen)"
    wl_history >>"$WORK/screens.txt"
    expect_eq "exit status" "$rc" 0
}
# choose N: N-1 times down, then Enter, in the menu on screen.
choose() {
    local i
    for ((i = 1; i < $1; i++)); do keys Down; done
    keys Enter
}
# From the model menu to the started Codex: model, sandbox, approval, start.
after_the_key() {
    wait_for "╭─ 选择模型" 60 || return 1
    keys Enter
    wait_for "╭─ 沙盒模式" || return 1
    keys Enter
    wait_for "╭─ 审批方式" || return 1
    keys Enter
    wait_for "╭─ 接下来" || return 1
    keys Enter
    wait_for "model_provider=kestrune-custom" || return 1
    finish
}
# From the key menu to the started Codex.
rest_of_the_way() {
    wait_for "选用 API Key" 60 || return 1
    keys Enter
    after_the_key
}
# A later run: the configured setup's menu, then the sign-in question.
reconfigure() {
    wait_for "╭─ 已配置 Codex CLI" 90 || return 1
    choose 2
    wait_for "╭─ 选择连接方式" || return 1
}

browser() {
    run browser
    # The first run installs Codex first.
    wait_for "╭─ 选择连接方式" 240 || return 1
    choose 1
    rest_of_the_way
}
typed_key() {
    run typed
    reconfigure || return 1
    choose 2
    wait_for "API Key" || return 1
    sleep 0.5
    typed "$KEY"
    keys Enter
    after_the_key
}
phone() {
    run phone
    reconfigure || return 1
    choose 3
    wait_for "Kestrune 账号：" || return 1
    typed "$ACCOUNT"
    keys Enter
    wait_for "密码（不会显示）：" || return 1
    sleep 0.5
    typed "$PASSWORD"
    keys Enter
    wait_for "请打开 Kestrune App「首页 → 待确认登录」" 30 || return 1
    rest_of_the_way
}
scan() {
    run scan
    reconfigure || return 1
    choose 4
    wait_for "用 Kestrune App 扫码确认登录" 30 || return 1
    rest_of_the_way
}

check "browser sign-in to a running Codex" browser
check "typed key to a running Codex" typed_key
check "account, password and phone approval to a running Codex" phone
check "App scan to a running Codex" scan

terminal_is_clean() {
    [[ -s $WORK/screens.txt ]] || fail "no screens were kept"
    ! grep -qF -- "$KEY" "$WORK/screens.txt" || fail "the key showed on the terminal"
    ! grep -qF -- "$PASSWORD" "$WORK/screens.txt" || fail "the password showed on the terminal"
}
check "neither the key nor the password showed on the terminal" terminal_is_clean

files_are_clean() {
    local found allowed=() f
    [[ -f $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "no setup was saved in the data root"
    found=$(grep -rlF -- "$PASSWORD" "$ROOT_UNIX" "$KCS_NETNS_WINEPREFIX" "$WORK"/*/standin.log 2>/dev/null)
    [[ -z $found ]] || fail "the password is in: $found"
    # The key lives in Codex's configuration and the line file beside it (and the backups
    # a later save made of them); nowhere else.
    while IFS= read -r f; do
        case ${f##*/} in
            config.toml | *.config.toml) ;;
            *) fail "the key is in: $f" ;;
        esac
    done < <(grep -rlF -- "$KEY" "$ROOT_UNIX" "$KCS_NETNS_WINEPREFIX" "$WORK"/*/standin.log 2>/dev/null)
    grep -rlF -- "$KEY" "$ROOT_UNIX" | grep -q '/config\.toml$' || fail "the key was not saved for Codex"
}
check "files: the key only in Codex's configuration files, the password nowhere" files_are_clean

log_is_clean() {
    local name
    for name in browser typed phone scan; do
        [[ -s $WORK/$name/log.json ]] || { fail "no request log of the $name run"; continue; }
        "$PYTHON" - "$WORK/$name/log.json" "$KEY" "$PASSWORD" "$name" <<'PY' || fail "$name run: secrets in requests that must not carry them"
import json, sys
log, key, password, name = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], sys.argv[4]
bad = 0
carried = {"key": 0, "password": 0}
for e in log:
    text = json.dumps(e, ensure_ascii=False)
    if password in text:
        carried["password"] += 1
        if e["path"] != "/auth/cli/phone":
            print("# password in", e["method"], e["path"]); bad += 1
    if key in text:
        carried["key"] += 1
        if e["path"] != "/v1/models" or e.get("authorization") != "Bearer " + key:
            print("# key in", e["method"], e["path"]); bad += 1
# The checks that must carry them did.
if carried["key"] < 1:
    print("# the key's own model list call is missing"); bad += 1
if (name == "phone") != (carried["password"] == 1):
    print("# password carried", carried["password"], "times"); bad += 1
sys.exit(1 if bad else 0)
PY
    done
}
check "service log: the password only in the phone call, the key only in its model list call" log_is_clean

tap_end
