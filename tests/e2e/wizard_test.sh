#!/usr/bin/env bash
# The whole wizard, the real stand-in build of the program, against the stand-in service
# in a private network namespace, with its answers piped in (no console): a first run from
# nothing to a running Codex, the saved launcher, and a cancelled second run; then first
# runs that meet trouble on the way (the channel unreachable, its package unavailable, a
# download host that stalls, a key that sees no model) and still end in a working setup.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"
source "$(dirname -- "${BASH_SOURCE[0]}")/wizard_lib.sh"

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
wl_own_prefix wizard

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

# Runs the program inside the namespace: INSIDE PATCH LOG PROGRAM [ARGS...].
INSIDE=$WORK/inside
wl_run_script "$INSIDE"

# wizard_with PATCH INPUT OUT: one run on ROOT with the scenario patched; the request log
# goes to OUT.log.json.
wizard_with() {
    local patch=$1 input=$2 out=$3
    printf '%s' "$input" | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT NO_COLOR=1 timeout 300 \
        "$NETNS_RUN" --scenario "$SCENARIO" --log "$WORK/standin.log" -- \
        "$INSIDE" "$patch" "$out.log.json" "$EXE" >"$out" 2>&1
}

# Codex ran with the saved setup: the stand-in CLI's start report.
codex_started() {
    wl_has "$1" "CODEX_HOME entries=1"
    wl_has "$1" "model=gpt-5.5"
    wl_has "$1" "model_provider=kestrune-custom"
}

TYPED_KEY=$'2\nsk-kestrune-demo-0101\n\n\n'
CHANNEL=/docs/downloads/installers/codex-runtime/channel/stable.json
CHANNEL_PACKAGE=/docs/downloads/installers/codex-runtime/0.158.0/codex-package-x86_64-pc-windows-msvc.tar.gz
MSIX=/docs/downloads/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix

first_run_with_a_typed_key() {
    local out=$WORK/first.out rc=0
    wizard $'2\nsk-kestrune-demo-0101\n\n\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 60
    expect_eq "exit status (Codex's)" "$rc" 0
    wl_has "$out" "Kestrune · Codex CLI 自动部署"
    wl_has "$out" "Codex CLI 安装完成并通过运行检查"
    wl_has "$out" "Key 与模型列表检查通过"
    wl_has "$out" "沙盒  工作区沙盒"
    wl_has "$out" "审批  需要时询问"
    wl_has "$out" "1) 现在启动  2) 稍后使用启动入口"
    wl_has "$out" "fake-codex"
    wl_has "$out" "CODEX_HOME entries=1"
    wl_has "$out" "model=gpt-5.5"
    wl_has "$out" "model_provider=kestrune-custom"
    wl_has "$out" "sandbox_mode=workspace-write"
    wl_has "$out" "approval_policy=on-request"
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
    wl_has "$out" "model=gpt-5.5"
    wl_has "$out" "CODEX_HOME entries=1"
}

a_cancelled_second_run_leaves_nothing_behind() {
    local out=$WORK/second.out rc=0
    wizard $'0\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 20
    expect_eq "exit status" "$rc" 1
    wl_has "$out" "已找到可用的 Codex CLI"
    wl_has "$out" "未完成：已取消，未完成本次配置"
    if grep -qF "已配置 Codex CLI" "$out"; then fail "the configured-setup menu needs a console"; fi
    local left
    left=$(find "$ROOT_UNIX" -regextype posix-extended \( -name '.install-*' -o -name '.write-*' \
        -o -name '.kestrune-write-*' -o -regex '.*/codex-[0-9a-f]{16}\.tar\.gz' \) | head -n 5)
    [[ -z $left ]] || fail "left behind: $left"
}

check "first run, answers piped in: install, typed key, model, save, Codex starts" first_run_with_a_typed_key
check "the saved launcher starts Codex with the saved profile" the_saved_launcher_starts_codex
check "a second run cancelled at the sign-in question ends with status 1 and leaves nothing" a_cancelled_second_run_leaves_nothing_behind

# The browser sign-in with every answer piped in: no panel and no countdown, but one line
# that says what is awaited and until when (the request lives 300 s).
a_browser_sign_in_with_answers_piped() {
    local out=$WORK/browser.out rc=0 start until
    start=$(date +%s)
    wizard $'1\n1\n\n\n\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 30
    expect_eq "exit status (Codex's)" "$rc" 0
    wl_has "$out" "请在主站登录并输入验证码："
    until=$(sed -n 's/^等待在浏览器中确认，有效至 \([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\)$/\1/p' "$out")
    [[ -n $until ]] || fail "no line with the request's end"
    local left=$(( ($(date -d "$until" +%s) - start + 86400) % 86400 ))
    ((left >= 295 && left <= 330)) || fail "the request's end $until is $left s after the start"
    wl_lacks "$out" "剩余"
    wl_has "$out" "Key 与模型列表检查通过"
    codex_started "$out"
}
check "browser sign-in, answers piped in: one line says what is awaited and until when; Codex starts" \
    a_browser_sign_in_with_answers_piped

# The report for support, on the setup made above, with a proxy whose password is made up
# for the run: the paths and what exists, the proxy with its credentials masked, and
# neither that password nor the setup's API key.
diagnose_reports_without_secrets() {
    local out=$WORK/diagnose.out rc=0
    HTTPS_PROXY='http://kcs-user:canary-7f3a9c@127.0.0.1:9' wizard "" "$out" diagnose || rc=$?
    sed 's/^/# /' "$out"
    expect_eq "exit status" "$rc" 0
    wl_has "$out" "kestrune-codex-setup 诊断报告"
    grep -qE '^Windows  [0-9]+\.[0-9]+\.[0-9]+$' "$out" || fail "no Windows version"
    # Answers piped in and the output to a file: neither is a console.
    wl_has "$out" "输入  非控制台"
    wl_has "$out" "输出  非控制台"
    grep -qE '^可用空间  [0-9]+\.[0-9] GB（' "$out" || fail "no free space"
    wl_has "$out" "数据目录  $ROOT（存在）"
    wl_has "$out" "启动配置  $ROOT\profiles\kestrune-custom.json（存在，有效）"
    wl_has "$out" "启动入口  $ROOT\launchers\Start-Kestrune-Codex.cmd（存在，与当前版本写入的一致）"
    wl_has "$out" "代理  HTTPS_PROXY=http://***@127.0.0.1:9"
    wl_lacks "$out" "canary-7f3a9c"
    wl_lacks "$out" "kcs-user"
    wl_lacks "$out" "sk-kestrune-demo-0101"
    # Not the wizard.
    wl_lacks "$out" "Kestrune · Codex CLI 自动部署"
}
check "diagnose: paths, the saved setup and the proxy with its password masked; no secret, no wizard" \
    diagnose_reports_without_secrets

# The channel now recommends 0.159.0: the next run offers the upgrade before anything else;
# "1" installs it beside the old runtime and points the profile at it, and Codex's
# configuration stays byte for byte. The saved launcher then starts the new runtime.
an_upgrade_on_the_next_run() {
    local out=$WORK/upgrade.out rc=0 config_before profile_before old
    config_before=$(sha256sum <"$ROOT_UNIX/codex-home/config.toml")
    profile_before=$(cat "$ROOT_UNIX/profiles/kestrune-custom.json")
    old=$(find "$ROOT_UNIX/runtimes" -path '*/0.158.0-*/bin/codex.exe')
    [[ -n $old ]] || fail "no 0.158.0 runtime from the first run" || return 1
    wizard_with '{"channel":{"version":"0.159.0"}}' $'1\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 20
    expect_eq "exit status" "$rc" 0
    wl_has "$out" "可升级 Codex CLI：0.158.0 → 0.159.0。升级会保留当前 Key、模型和配置。"
    wl_has "$out" "1) 升级并保留配置  2) 直接启动  3) 重新配置服务  0) 取消："
    wl_has "$out" "已切换到 Codex CLI 0.159.0，已有配置已保留。可使用原启动入口。"
    wl_lacks "$out" "已找到可用的 Codex CLI"
    wl_lacks "$out" "连接 Kestrune"
    [[ -f $old ]] || fail "the old runtime is gone"
    local fresh
    fresh=$(find "$ROOT_UNIX/runtimes" -path '*/0.159.0-*/bin/codex.exe')
    [[ -n $fresh ]] || fail "no 0.159.0 runtime"
    grep -qF '0.159.0-' "$ROOT_UNIX/profiles/kestrune-custom.json" || fail "the profile still names the old runtime"
    local bak kept=""
    for bak in "$ROOT_UNIX"/profiles/kestrune-custom.json.bak-*; do
        [[ -f $bak && $(cat "$bak") == "$profile_before" ]] && kept=$bak
    done
    [[ -n $kept ]] || fail "the previous profile was not kept beside"
    expect_eq "config.toml" "$(sha256sum <"$ROOT_UNIX/codex-home/config.toml")" "$config_before"

    out=$WORK/upgraded-launcher.out rc=0
    printf '' | KESTRUNE_CODEX_ORVIK_ROOT=$ROOT "$NETNS_RUN" --scenario "$SCENARIO" -- \
        "$KCS_WINE_RUN" cmd /c "$ROOT\\launchers\\Start-Kestrune-Codex.cmd" >"$out" 2>&1 || rc=$?
    sed 's/^/# /' "$out" | tail -n 15
    expect_eq "launcher: exit status" "$rc" 0
    wl_has "$out" "fake-codex 0.159.0 started"
    wl_has "$out" "model=gpt-5.5"
}
check "the next run offers a newer runtime: 1 switches the profile to it, config.toml unchanged, the launcher starts it" \
    an_upgrade_on_the_next_run

# The built-in package took the place of the channel's: its runtime and its kept package,
# and no runtime of the channel's version.
builtin_installed() {
    wl_has "$1" "约 9 MB · 自动下载并安装"
    wl_has "$1" "Codex CLI 安装完成并通过运行检查"
    [[ -n $(find "$ROOT_UNIX/runtimes" -path '*/26.1013.3656.0-*/bin/codex.exe') ]] || fail "no runtime of the built-in package"
    [[ -f $ROOT_UNIX/downloads/Codex-x64.msix ]] || fail "the built-in package is not kept"
    [[ -z $(find "$ROOT_UNIX/runtimes" -maxdepth 1 -name '0.158.0-*') ]] || fail "a runtime of the channel's package was kept"
}

# channel_unreachable NAME FAULT LOGGED: the channel request spoilt by FAULT (logged with
# status and fault kind LOGGED) is the same as no recommendation: nothing is said of it,
# and the built-in package is installed.
channel_unreachable() {
    local name=$1 fault=$2 logged=$3 out=$WORK/channel-$1.out rc=0 log
    wl_fresh_root "channel $name"
    wizard_with "{\"faults\":[$fault]}" "$TYPED_KEY" "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 30
    expect_eq "exit status (Codex's)" "$rc" 0
    wl_lacks "$out" "Kestrune 推荐版本"
    wl_lacks "$out" "推荐版本暂未安装成功"
    builtin_installed "$out"
    codex_started "$out"
    log=$(wl_requests "$out.log.json")
    grep -qF "$(printf 'www.kestrune.test\t%s\t-\t%s\t' "$CHANNEL" "$logged")" <<<"$log" ||
        fail "the channel request was not spoilt as planned: $(grep -F "$CHANNEL" <<<"$log")"
    if grep -qF "/0.158.0/" <<<"$log"; then fail "the channel's package was asked for"; fi
    grep -qF "$(printf '\t%s\t-\t200\t-\t' "$MSIX")" <<<"$log" || fail "the built-in package was not downloaded"
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
}

# The channel answers, but its package cannot be had on any route: three attempts, the
# fallback line (the error itself stays unsaid), and the built-in package.
channel_package_unavailable() {
    local out=$WORK/package.out rc=0 log attempts
    wl_fresh_root "package unavailable"
    wizard_with '{"faults":[{"kind":"status","status":404,"path":"/docs/downloads/installers/codex-runtime/0.158.0/*"}]}' \
        "$TYPED_KEY" "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 40
    expect_eq "exit status (Codex's)" "$rc" 0
    wl_has "$out" "Kestrune 推荐版本：Codex CLI 0.158.0"
    wl_has "$out" "下载未完成，正在自动重试（2/3）……"
    wl_has "$out" "下载未完成，正在自动重试（3/3）……"
    wl_has "$out" "推荐版本暂未安装成功，正在使用 Kestrune 随包保留的可用版本。"
    wl_lacks "$out" "安装包下载或校验失败"
    builtin_installed "$out"
    codex_started "$out"
    log=$(wl_requests "$out.log.json")
    # Every probe failed, so each attempt had the package's own address as its one route.
    attempts=$(grep -cF "$(printf 'www.kestrune.test\t%s\t-\t404\t' "$CHANNEL_PACKAGE")" <<<"$log")
    expect_eq "attempts on the package's own address" "$attempts" 3
    [[ -z $(find "$ROOT_UNIX/downloads" -name 'codex-package-*') ]] || fail "a channel package was kept"
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
}

# The first download route stops sending after 1 MiB: after its idle limit the next route
# is asked for the rest, from the byte reached, and the one attempt completes.
a_stalling_host_hands_over_to_the_next() {
    local out=$WORK/stall.out rc=0 log transfers first second
    wl_fresh_root "stall"
    wizard_with "{\"faults\":[{\"kind\":\"stall\",\"path\":\"$CHANNEL_PACKAGE\",\"range\":\"without\",\"after\":1048576,\"seconds\":60,\"times\":1}]}" \
        "$TYPED_KEY" "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 30
    expect_eq "exit status (Codex's)" "$rc" 0
    wl_has "$out" "Kestrune 推荐版本：Codex CLI 0.158.0"
    wl_lacks "$out" "下载未完成"
    wl_lacks "$out" "推荐版本暂未安装成功"
    wl_has "$out" "✓  完整性校验通过，正在准备安装"
    wl_has "$out" "Codex CLI 安装完成并通过运行检查"
    [[ -n $(find "$ROOT_UNIX/runtimes" -path '*/0.158.0-*/bin/codex.exe') ]] || fail "no runtime of the channel's package"
    [[ -n $(find "$ROOT_UNIX/downloads" -path '*/0.158.0-*/codex-package-x86_64-pc-windows-msvc.tar.gz') ]] ||
        fail "the channel's package is not kept"
    codex_started "$out"
    [[ -z $(wl_leftovers) ]] || fail "left behind: $(wl_leftovers)"
    log=$(wl_requests "$out.log.json")
    # The transfers proper: the probes ask for their sample ranges from byte 0.
    transfers=$(grep -F "$(printf '\t%s\t' "$CHANNEL_PACKAGE")" <<<"$log" | awk -F '\t' '$3 == "-" || $3 ~ /^bytes=[0-9]+-$/')
    printf '# transfers:\n%s\n' "$transfers" | sed 's/^/# /'
    expect_eq "transfers" "$(wc -l <<<"$transfers")" 2 || return 1
    first=$(sed -n 1p <<<"$transfers")
    second=$(sed -n 2p <<<"$transfers")
    expect_eq "first transfer (range, status, fault)" "$(cut -f3-5 <<<"$first")" $'-\t200\tstall'
    expect_eq "second transfer (range, status, fault)" "$(cut -f3-5 <<<"$second")" $'bytes=1048576-\t206\t-'
    [[ $(cut -f1 <<<"$first") != "$(cut -f1 <<<"$second")" ]] || fail "the rest came from the stalled host itself"
}

# A key whose model list is empty: without a console the sign-in question is not asked
# again; the run ends with the key check's message and saves nothing. The next run on the
# same data root, with a working key, completes on the runtime already installed.
a_key_without_models_then_a_working_one() {
    local out=$WORK/empty-key.out rc=0 log asked
    local keys='{"keys":[
      {"id":"201","name":"空分组","preview":"sk-kst-…0201","group":"empty","platform":"openai","status":"active",
       "selectable":true,"secret":"sk-kestrune-empty-0201","models":[]},
      {"id":"101","name":"Codex 日常","preview":"sk-kst-…0101","group":"codex","platform":"openai","status":"active",
       "selectable":true,"secret":"sk-kestrune-demo-0101"}]}'
    wl_fresh_root "empty key"
    wizard_with "$keys" $'2\nsk-kestrune-empty-0201\n' "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 20
    expect_eq "exit status" "$rc" 1
    wl_has "$out" "未完成：模型列表为空，请检查分组"
    asked=$(grep -cF "1 浏览器登录  2 手动输入 API Key  3 账号密码与手机确认  0 取消 [1]：" "$out")
    expect_eq "sign-in questions" "$asked" 1
    log=$(wl_requests "$out.log.json")
    grep -qF "$(printf 'api.kestrune.test\t/v1/models\t-\t200\t-\tBearer sk-kestrune-empty-0201')" <<<"$log" ||
        fail "the key was not checked: $(grep -F /v1/models <<<"$log")"
    [[ ! -e $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "a profile was saved"
    [[ ! -e $ROOT_UNIX/codex-home/config.toml ]] || fail "a configuration was written"
    [[ ! -e $ROOT_UNIX/launchers ]] || fail "a launcher was saved"

    out=$WORK/empty-key-next.out rc=0
    wizard_with "$keys" "$TYPED_KEY" "$out" || rc=$?
    sed 's/^/# /' "$out" | tail -n 20
    expect_eq "next run: exit status (Codex's)" "$rc" 0
    wl_has "$out" "已找到可用的 Codex CLI"
    wl_lacks "$out" "正在下载 Codex CLI"
    wl_has "$out" "Key 与模型列表检查通过"
    codex_started "$out"
    [[ -f $ROOT_UNIX/profiles/kestrune-custom.json ]] || fail "no profile saved"
}

check "channel answering 503: no word of it, the built-in package is installed, Codex starts" \
    channel_unreachable 503 "{\"kind\":\"status\",\"status\":503,\"host\":\"site\",\"path\":\"$CHANNEL\"}" $'503\tstatus'
check "channel connection dropped: no word of it, the built-in package is installed, Codex starts" \
    channel_unreachable drop "{\"kind\":\"drop\",\"host\":\"site\",\"path\":\"$CHANNEL\"}" $'-\tdrop'
check "the channel's package on no route: three attempts, the fallback line, the built-in package" \
    channel_package_unavailable
check "a download host stalling after 1 MiB: the next route continues from there, Codex starts" \
    a_stalling_host_hands_over_to_the_next
check "a key whose model list is empty ends the run; the next run with a working key completes" \
    a_key_without_models_then_a_working_one
tap_end
