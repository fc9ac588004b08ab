#!/usr/bin/env bash
# Ctrl+C in the whole wizard: the real stand-in build of the program against the stand-in
# service in a private network namespace, run from a shell in a tmux pane so that the key
# reaches the program's console as a user's would. Interrupted during the download and
# during the browser sign-in wait, the program ends with the cancellation message and
# status 1, leaves no partial file behind, hands the terminal back, and the next run on
# the same data root completes; the same for the download of an upgrade. On the console itself, a key whose model list is empty is
# refused and the sign-in question comes again.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"
source "$(dirname -- "${BASH_SOURCE[0]}")/wizard_lib.sh"

EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
NETNS_RUN=$KCS_REPO/tools/standin/netns-run
SCENARIO=$KCS_REPO/tools/standin/scenarios/demo.json
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-wizard-interrupt.XXXXXX")
tap_at_exit "rm -rf -- '$WORK'"
# A Wine prefix of this suite's own, where no earlier setup left a profile: a profile
# found in a usual place would win over the data roots given here.
wl_own_prefix wizard-interrupt

if [[ ! -f $EXE ]]; then
    tap_missing "Ctrl+C in the wizard" "$EXE (build the windows preset)"
    tap_end
fi
if ! command -v tmux >/dev/null; then
    tap_missing "Ctrl+C in the wizard" "tmux (scripts/bootstrap installs it)"
    tap_end
fi
if ! unshare -rn true 2>/dev/null; then
    tap_skip "Ctrl+C in the wizard" "cannot make network namespaces here (needs root)"
    tap_end
fi

# Runs the program inside the namespace: INSIDE PATCH LOG PROGRAM [ARGS...].
INSIDE=$WORK/inside
wl_run_script "$INSIDE"

# The next run on the same data root, answers piped in and no console: a typed key, the
# default model, Codex started.
TYPED_KEY=$'2\nsk-kestrune-demo-0101\n\n\n'
next_run_completes() {
    local out=$1 rc=0
    printf '%s' "$TYPED_KEY" | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT NO_COLOR=1 timeout 180 \
        "$NETNS_RUN" --scenario "$SCENARIO" --log "$WORK/standin.log" -- \
        "$KCS_WINE_RUN" "$EXE" >"$out" 2>&1 || rc=$?
    sed 's/^/# next run: /' "$out" | tail -n 12
    expect_eq "next run: exit status (Codex's)" "$rc" 0
    wl_has "$out" "Key 与模型列表检查通过"
    wl_has "$out" "CODEX_HOME entries=1"
    wl_has "$out" "model=gpt-5.5"
    [[ -f $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "next run: no profile saved"
}

# --- the terminal -----------------------------------------------------------------------

# A tmux server of our own with one pane running an interactive shell; each run is typed
# into that shell, as a user would start the program.
sock="kcs-wizard-interrupt-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
tap_at_exit 'tmx kill-server 2>/dev/null'
tmx new-session -d -s w -x 160 -y 50 "env PS1='$ ' bash --norc --noprofile -i"

# The whole pane, history included, with wrapped lines joined.
screen() { tmx capture-pane -p -J -S - -t w; }
# wait_for TEXT [SECONDS]: polls the pane until TEXT shows; false on timeout.
wait_for() {
    local text=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 5; i++)); do
        screen | grep -qF -- "$text" && return 0
        sleep 0.2
    done
    return 1
}
# wait_file FILE [SECONDS]: until FILE exists and is not empty.
wait_file() {
    local file=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 5; i++)); do
        [[ -s $file ]] && return 0
        sleep 0.2
    done
    return 1
}
# wait_after LINE TEXT [SECONDS]: until TEXT shows below line LINE of the pane (history
# included); prints the number of the first line that shows it.
wait_after() {
    local from=$1 text=$2 limit=${3:-30} i at
    for ((i = 0; i < limit * 5; i++)); do
        at=$(screen | awk -v from="$from" -v text="$text" 'NR > from && index($0, text) { print NR; exit }')
        if [[ -n $at ]]; then
            echo "$at"
            return 0
        fi
        sleep 0.2
    done
    return 1
}
# type_line TEXT: types TEXT into the pane and presses Enter.
type_line() {
    tmx send-keys -t w -l -- "$1"
    tmx send-keys -t w Enter
}
# fresh_pane: an empty screen and history, so that the next run's text is all there is.
fresh_pane() {
    tmx send-keys -t w C-l
    tmx clear-history -t w
}
# The shell in the pane takes commands again: it runs one and shows its output. (The
# output differs from the typed text, so the echo of the typing cannot pass for it.)
shell_answers() {
    local word=$((RANDOM * 7 + 1))
    type_line "echo pane-\$((${word} + 1))"
    wait_for "pane-$((word + 1))" 15 || fail "the shell in the pane does not answer after the run"
}
q() { printf '%q' "$1"; }

# The processes of a run that did not end: every Wine program, wineserver and stand-in of
# this suite's namespace runs carries this suite's own Wine prefix in its environment.
run_processes() {
    local pid
    for pid in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$pid/environ" | grep -qxF "WINEPREFIX=$KCS_NETNS_WINEPREFIX" &&
            echo "${pid#/proc/}"
    done
}

tap_at_exit 'pids=$(run_processes); [[ -n $pids ]] && kill $pids 2>/dev/null'

# pane_case RCFILE FUNCTION: runs a case whose run writes RCFILE when it ends, and makes
# sure that the run has ended before the next case starts, whatever became of the case: a
# run left waiting would hold the Wine prefix that the next one needs. A first Ctrl+C
# cancels, a second one ends the program at once; a run deaf to both is ended by its
# process ids.
pane_case() {
    local rcfile=$1 status=0 i pids
    shift
    "$@" || status=$?
    for i in 1 2; do
        [[ -s $rcfile ]] && break
        tmx send-keys -t w C-c
        wait_file "$rcfile" 20 && break
    done
    if [[ ! -s $rcfile ]]; then
        fail "the run in the pane did not end after Ctrl+C"
        pids=$(run_processes)
        [[ -n $pids ]] && kill $pids 2>/dev/null
        wait_file "$rcfile" 20 || fail "the run in the pane could not be ended"
    fi
    return "$status"
}

# The command line of one run: the answers (if any) piped in, the scenario patched, the
# request log kept in LOG. The caller adds where the output and the exit status go.
run_line() {
    local input=$1 patch=$2 log=$3
    local line="KESTRUNE_CODEX_ORVIK_ROOT=$(q "$ROOT") NO_COLOR=1 $(q "$NETNS_RUN") --scenario $(q "$SCENARIO")"
    line+=" --log $(q "$WORK/standin.log") -- $(q "$INSIDE") $(q "$patch") $(q "$log") $(q "$EXE")"
    [[ -n $input ]] && line="printf '%s' $(q "$input") | $line"
    printf '%s' "$line"
}

# --- the cases ----------------------------------------------------------------------------

CHANNEL_PACKAGE=/docs/downloads/installers/codex-runtime/0.158.0/codex-package-x86_64-pc-windows-msvc.tar.gz

# The answers piped in, the output on the pane's console. The package trickles in at
# 150 kB/s, so the download is still under way when Ctrl+C comes.
ctrl_c_during_the_download() {
    local rcfile=$WORK/download.rc log=$WORK/download.log.json shown got
    wl_fresh_root "download"
    fresh_pane
    local patch="{\"faults\":[{\"kind\":\"slow\",\"rate\":150000,\"path\":\"$CHANNEL_PACKAGE\",\"range\":\"without\"}]}"
    type_line "$(run_line "$TYPED_KEY" "$patch" "$log"); echo rc=\$? > $(q "$rcfile")"
    if ! wait_for "MB/s" 90; then
        screen | tail -n 20 | sed 's/^/# /'
        fail "the download progress never showed"
        return 1
    fi
    sleep 1
    tmx send-keys -t w C-c
    wait_file "$rcfile" 30 || { fail "the program did not end after Ctrl+C"; return 1; }
    screen | grep -v '^$' | tail -n 15 | sed 's/^/# /'
    shown=$WORK/download.screen
    screen >"$shown"
    expect_eq "exit status" "$(cat "$rcfile")" "rc=1"
    wl_has "$shown" "未完成：已取消，未完成本次配置"
    wl_lacks "$shown" "完整性校验通过"
    wl_lacks "$shown" "下载未完成"
    # The Ctrl+C came while the package was being sent (the trickle was never finished).
    got=$(wl_requests "$log" | grep -F "$(printf '\t%s\t-\t' "$CHANNEL_PACKAGE")")
    expect_eq "transfers of the package (the slowed one)" "$(cut -f4-5 <<<"$got")" $'200\tslow'
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
    [[ -z $(find "$ROOT_UNIX" -name 'codex-package-*') ]] || fail "a package file was kept"
    [[ -z $(find "$ROOT_UNIX/runtimes" -mindepth 1 -maxdepth 1 2>/dev/null) ]] || fail "a runtime was left"
    shell_answers
    next_run_completes "$WORK/download-next.out"
    wl_has "$WORK/download-next.out" "Codex CLI 安装完成并通过运行检查"
    [[ -z $(wl_leftovers) ]] || fail "next run: left behind: $(wl_leftovers)"
}

# The answers piped in and the output through a pipe as well (tee keeps it and shows it,
# and ignores the Ctrl+C itself): no console for the program's questions, so the sign-in
# is the plain browser one, which waits for an approval that never comes.
ctrl_c_during_the_browser_wait() {
    local rcfile=$WORK/browser.rc log=$WORK/browser.log.json out=$WORK/browser.out got
    wl_fresh_root "browser"
    fresh_pane
    type_line "$(run_line $'1\n' '{"auth":{"auto_approve_after_polls":null}}' "$log") 2>&1 | tee -i $(q "$out"); echo rc=\${PIPESTATUS[1]} > $(q "$rcfile")"
    if ! wait_for "授权地址：https://www.kestrune.test/tool-connect?request=" 90; then
        screen | tail -n 20 | sed 's/^/# /'
        fail "the browser sign-in lines never showed"
        return 1
    fi
    sleep 1
    tmx send-keys -t w C-c
    wait_file "$rcfile" 30 || { fail "the program did not end after Ctrl+C"; return 1; }
    sed 's/^/# /' "$out" | tail -n 8
    expect_eq "exit status" "$(cat "$rcfile")" "rc=1"
    wl_has "$out" "请在主站登录并输入验证码："
    wl_has "$out" "未完成：已取消，未完成本次配置"
    wl_lacks "$out" "Key 与模型列表检查通过"
    got=$(wl_requests "$log" | cut -f2,4)
    grep -qxF "$(printf '/api/v1/tools/auth/start\t200')" <<<"$got" || fail "no sign-in was started: $got"
    if grep -qF /api/v1/tools/keys <<<"$got"; then fail "keys were listed without an approval"; fi
    [[ ! -e $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "a profile was saved"
    [[ ! -e $ROOT_UNIX/codex-home/config.toml ]] || fail "a configuration was written"
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
    shell_answers
    next_run_completes "$WORK/browser-next.out"
    wl_has "$WORK/browser-next.out" "已找到可用的 Codex CLI"
}

# On the console (the input is the pane): the key check refuses a key that sees no model,
# shows why, and asks how to sign in again; the second key is accepted and the wizard
# goes on to a running Codex.
a_refused_key_asks_again_on_the_console() {
    local rcfile=$WORK/console.rc log=$WORK/console.log.json shown
    local keys='{"keys":[
      {"id":"201","name":"空分组","preview":"sk-kst-…0201","group":"empty","platform":"openai","status":"active",
       "selectable":true,"secret":"sk-kestrune-empty-0201","models":[]},
      {"id":"101","name":"Codex 日常","preview":"sk-kst-…0101","group":"codex","platform":"openai","status":"active",
       "selectable":true,"secret":"sk-kestrune-demo-0101"}]}'
    wl_fresh_root "console"
    fresh_pane
    type_line "$(run_line "" "$keys" "$log"); echo rc=\$? > $(q "$rcfile")"
    # Each step: what shows next, below what the step before waited for; then the keys
    # to send ("text:..." types a line and presses Enter).
    local steps=(
        "╭─ 选择连接方式|Down|Enter"
        "API Key  ›|text:sk-kestrune-empty-0201"
        "模型列表为空，请检查分组|"
        "╭─ 选择连接方式|Down|Enter"
        "API Key  ›|text:sk-kestrune-demo-0101"
        "Key 与模型列表检查通过|"
        "╭─ 选择模型|Enter"
        "╭─ 沙盒模式|Enter"
        "╭─ 审批方式|Enter"
        "╭─ 接下来|Enter"
    )
    local step at=0 k key
    for step in "${steps[@]}"; do
        IFS='|' read -r -a k <<<"$step"
        if ! at=$(wait_after "$at" "${k[0]}" 90); then
            screen | grep -v '^$' | tail -n 25 | sed 's/^/# /'
            fail "never showed: ${k[0]}"
            return 1
        fi
        sleep 0.3
        for key in "${k[@]:1}"; do
            if [[ $key == text:* ]]; then
                type_line "${key#text:}"
            else
                tmx send-keys -t w "$key"
            fi
        done
    done
    wait_file "$rcfile" 60 || { fail "the program did not end"; return 1; }
    shown=$WORK/console.screen
    screen >"$shown"
    grep -v '^$' "$shown" | tail -n 15 | sed 's/^/# /'
    expect_eq "exit status (Codex's)" "$(cat "$rcfile")" "rc=0"
    expect_eq "refusals shown" "$(grep -cF "模型列表为空，请检查分组" "$shown")" 1
    wl_has "$shown" "Key 与模型列表检查通过"
    wl_has "$shown" "model=gpt-5.5"
    wl_has "$shown" "CODEX_HOME entries=1"
    # The keys were typed into hidden entry: neither shows below the typed command line.
    local program=$WORK/console.program
    sed -n '/Kestrune · Codex CLI 自动部署/,$p' "$shown" >"$program"
    wl_has "$program" "API Key  ›"
    wl_lacks "$program" "sk-kestrune-empty-0201"
    wl_lacks "$program" "sk-kestrune-demo-0101"
    [[ -f $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "no profile saved"
    shell_answers
}

# A complete setup on a 0.158.0 runtime; the channel now recommends 0.159.0, whose package
# trickles in. With no console the offer is a typed question, answered "1"; Ctrl+C during
# the download is the user's cancellation like any other: status 1, not a normal end with
# a failed upgrade, and the setup is as it was.
ctrl_c_during_the_upgrade_download() {
    local rcfile=$WORK/upgrade.rc log=$WORK/upgrade.log.json out=$WORK/upgrade.out profile_before
    wl_fresh_root "upgrade"
    next_run_completes "$WORK/upgrade-first.out"
    profile_before=$(cat "$ROOT_UNIX/profiles/kestrune-custom.json")
    fresh_pane
    local patch='{"channel":{"version":"0.159.0"},"faults":[{"kind":"slow","rate":150000,"range":"without",'
    patch+='"path":"/docs/downloads/installers/codex-runtime/0.159.0/*"}]}'
    type_line "$(run_line $'1\n' "$patch" "$log") 2>&1 | tee -i $(q "$out"); echo rc=\${PIPESTATUS[1]} > $(q "$rcfile")"
    if ! wait_for "MB/s" 90; then
        screen | tail -n 20 | sed 's/^/# /'
        fail "the download progress never showed"
        return 1
    fi
    sleep 1
    tmx send-keys -t w C-c
    wait_file "$rcfile" 30 || { fail "the program did not end after Ctrl+C"; return 1; }
    sed 's/^/# /' "$out" | grep -v 'MB/s' | tail -n 8
    expect_eq "exit status" "$(cat "$rcfile")" "rc=1"
    wl_has "$out" "可升级 Codex CLI：0.158.0 → 0.159.0。升级会保留当前 Key、模型和配置。"
    wl_has "$out" "未完成：已取消，未完成本次配置"
    wl_lacks "$out" "升级未完成"
    wl_lacks "$out" "已切换到"
    expect_eq "profile" "$(cat "$ROOT_UNIX/profiles/kestrune-custom.json")" "$profile_before"
    [[ -z $(find "$ROOT_UNIX/runtimes" -maxdepth 1 -name '0.159.0-*') ]] || fail "a 0.159.0 runtime was left"
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
    shell_answers

    # The next run upgrades.
    out=$WORK/upgrade-next.out
    local rc=0
    printf '1\n' | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT NO_COLOR=1 timeout 180 \
        "$NETNS_RUN" --scenario "$SCENARIO" --log "$WORK/standin.log" -- \
        "$INSIDE" '{"channel":{"version":"0.159.0"}}' "$out.log.json" "$EXE" >"$out" 2>&1 || rc=$?
    sed 's/^/# next run: /' "$out" | tail -n 4
    expect_eq "next run: exit status" "$rc" 0
    wl_has "$out" "已切换到 Codex CLI 0.159.0，已有配置已保留。可使用原启动入口。"
}

# The first start of Wine in a fresh prefix is slow; a plain run makes it before the cases.
if ! version=$(timeout 300 "$NETNS_RUN" --log "$WORK/standin.log" -- "$KCS_WINE_RUN" "$EXE" --version 2>&1) ||
    [[ $version != kestrune-codex-setup* ]]; then
    tap_bail "the program does not start under Wine: $version"
fi

check "Ctrl+C during the download: cancelled, status 1, nothing partial left, the next run completes" \
    pane_case "$WORK/download.rc" ctrl_c_during_the_download
check "Ctrl+C in the plain browser sign-in wait (input piped): cancelled, status 1, the next run completes" \
    pane_case "$WORK/browser.rc" ctrl_c_during_the_browser_wait
check "Ctrl+C during an upgrade's download: cancelled, status 1, the profile unchanged, the next run upgrades" \
    pane_case "$WORK/upgrade.rc" ctrl_c_during_the_upgrade_download
check "on the console, a key that sees no model is refused and the sign-in question comes again" \
    pane_case "$WORK/console.rc" a_refused_key_asks_again_on_the_console
tap_end
