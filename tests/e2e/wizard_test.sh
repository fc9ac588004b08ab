#!/usr/bin/env bash
# The whole wizard, the real stand-in build of the program, against the stand-in service
# in a private network namespace, with its answers piped in (no console): a first run from
# nothing to a running Codex, the saved launcher, and a cancelled second run.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"

EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
NETNS_RUN=$KCS_REPO/tools/standin/netns-run
SCENARIO=$KCS_REPO/tools/standin/scenarios/demo.json
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-wizard.XXXXXX")
tap_at_exit "rm -rf -- '$WORK'"
# A data root of its own, with a blank, on Wine's drive for /. (ASCII: the launcher is
# written in the console's code page, which under Wine's default cannot hold Chinese;
# tests/launch/launcher_codepage_test.sh covers a Chinese root under code page 936.)
ROOT_UNIX="$WORK/data root"
ROOT="Z:${ROOT_UNIX//\//\\}"
mkdir -p -- "$ROOT_UNIX"
# A Wine prefix of this suite's own, where no earlier setup left a profile: a profile
# found in a usual place would win over the data root given here.
export KCS_NETNS_WINEPREFIX=$KCS_REPO/build/wineprefix-wizard
clear_saved_setups() {
    local users=$KCS_NETNS_WINEPREFIX/drive_c/users
    [[ -d $users ]] || return 0
    find "$users" -maxdepth 6 -type d \( -name KestruneCodexOrvik -o -name .KestruneCodexOrvik \) -prune \
        -exec rm -rf -- {} + 2>/dev/null || true
}
clear_saved_setups

if [[ ! -f $EXE ]]; then
    tap_missing "the wizard against the stand-in" "$EXE (build the windows preset)"
    tap_end
fi
if ! unshare -rn true 2>/dev/null; then
    tap_skip "the wizard against the stand-in" "cannot make network namespaces here (needs root)"
    tap_end
fi

# wizard INPUT OUT [ARGS...]: one run with INPUT piped in; OUT gets both output streams;
# the exit status is returned.
wizard() {
    local input=$1 out=$2
    shift 2
    printf '%s' "$input" | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT NO_COLOR=1 \
        "$NETNS_RUN" --scenario "$SCENARIO" --log "$WORK/standin.log" -- \
        "$KCS_WINE_RUN" "$EXE" "$@" >"$out" 2>&1
}

has() { grep -qF -- "$2" "$1" || fail "missing from the output: $2"; }

first_run_with_a_typed_key() {
    local out=$WORK/first.out rc=0
    wizard $'2\nsk-kestrune-demo-0101\n\n\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 60
    expect_eq "exit status (Codex's)" "$rc" 0
    has "$out" "Kestrune · Codex CLI 自动部署"
    has "$out" "Codex CLI 安装完成并通过运行检查"
    has "$out" "Key 与模型列表检查通过"
    has "$out" "沙盒  工作区沙盒"
    has "$out" "审批  需要时询问"
    has "$out" "1) 现在启动  2) 稍后使用启动入口"
    has "$out" "fake-codex"
    has "$out" "CODEX_HOME entries=1"
    has "$out" "model=gpt-5.5"
    has "$out" "model_provider=kestrune-custom"
    has "$out" "sandbox_mode=workspace-write"
    has "$out" "approval_policy=on-request"
    # No console: no menus were drawn, and nothing was registered for the return.
    if grep -qF "╭─ 选择连接方式" "$out"; then fail "a menu was drawn without a console"; fi
    [[ -f $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "no profile saved"
    [[ -f $ROOT_UNIX/launchers/Start-Kestrune-Codex.cmd ]] || fail "no launcher saved"
}

the_saved_launcher_starts_codex() {
    local out=$WORK/launcher.out rc=0
    printf '' | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT "$NETNS_RUN" --scenario "$SCENARIO" -- \
        "$KCS_WINE_RUN" cmd /c "$ROOT\\launchers\\Start-Kestrune-Codex.cmd" >"$out" 2>&1 || rc=$?
    sed 's/^/# /' "$out" | tail -n 15
    expect_eq "exit status" "$rc" 0
    has "$out" "model=gpt-5.5"
    has "$out" "CODEX_HOME entries=1"
}

a_cancelled_second_run_leaves_nothing_behind() {
    local out=$WORK/second.out rc=0
    wizard $'0\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 20
    expect_eq "exit status" "$rc" 1
    has "$out" "已找到可用的 Codex CLI"
    has "$out" "未完成：已取消，未完成本次配置"
    if grep -qF "已配置 Codex CLI" "$out"; then fail "the configured-setup menu needs a console"; fi
    local left
    left=$(find "$ROOT_UNIX" -regextype posix-extended \( -name '.install-*' -o -name '.write-*' \
        -o -name '.kestrune-write-*' -o -regex '.*/codex-[0-9a-f]{16}\.tar\.gz' \) | head -n 5)
    [[ -z $left ]] || fail "left behind: $left"
}

check "first run, answers piped in: install, typed key, model, save, Codex starts" first_run_with_a_typed_key
check "the saved launcher starts Codex with the saved profile" the_saved_launcher_starts_codex
check "a second run cancelled at the sign-in question ends with status 1 and leaves nothing" a_cancelled_second_run_leaves_nothing_behind
tap_end
