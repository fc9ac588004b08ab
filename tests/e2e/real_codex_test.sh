#!/usr/bin/env bash
# The real Codex CLI for Windows through the whole wizard: the pinned npm package's vendor
# tree (what the channel publishes) packed as codex-package-x86_64-pc-windows-msvc.tar.gz,
# recommended by the stand-in's signed channel as version 0.169.0, and installed by the
# stand-in build of the program under Wine in a terminal (tmux): downloaded, verified,
# unpacked, and started by its start-up check. The run goes on through a typed key, the
# model and the permissions to the closing menu, and leaves Codex for later.
#
# The stand-in serves a data directory of this run (tools/standin/data-with-package): the
# build's, with the real package added as a channel version, so that the build's own data
# stays small. The installation's phases (transfer, verification, unpack, start-up check)
# are timed by the program itself (KCS_PHASE_REPORT) and printed.
#
# Wine 8 has no ProcessPrng in bcryptprimitives.dll, which the real codex.exe imports; the
# suite's own Wine prefix (build/wineprefix-realcodex, never another) gets a small
# bcryptprimitives.dll that provides it (tests/wine/processprng_shim.c).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tests/lib/tap.sh
. tests/e2e/wizard_lib.sh

NAME="the wizard installs the real Codex CLI from the stand-in's channel and its start-up check passes"
VERSION=0.169.0
PACKAGE_NAME=codex-package-x86_64-pc-windows-msvc.tar.gz
SHIM=$KCS_BUILD_WINDOWS/tests/bcryptprimitives.dll
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

for f in "$WL_EXE" "$SHIM" "$KCS_BUILD_STANDIN/data/standin.json"; do
    [[ -f $f ]] || { tap_missing "$NAME" "$f (build the windows preset)"; tap_end; }
done
command -v tmux >/dev/null || { tap_missing "$NAME" "tmux (scripts/bootstrap installs it)"; tap_end; }
if ! unshare -rn true 2>/dev/null || ! command -v nsenter >/dev/null; then
    tap_skip "$NAME" "cannot make or enter network namespaces here (needs root)"
    tap_end
fi
if ! exe=$(scripts/fetch-codex win32-x64); then
    tap_not_ok "$NAME" "scripts/fetch-codex win32-x64 could not provide the Codex CLI for Windows"
    tap_end
fi
vendor=${exe%/bin/codex.exe}
# Packed once beside the fetched tree, as the channel lays a package out: the vendor
# tree's content at the top of the archive.
package=${vendor%/vendor/*}/$PACKAGE_NAME
if [[ ! -s $package ]]; then
    tmp=$(mktemp "$package.XXXXXX")
    if ! tar -C "$vendor" --owner=0 --group=0 -czf "$tmp" .; then
        rm -f -- "$tmp"
        tap_not_ok "$NAME" "could not pack $vendor"
        tap_end
    fi
    mv -- "$tmp" "$package"
fi
SHA=$(sha256sum "$package" | cut -d' ' -f1)
DIGEST12=${SHA:0:12}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-realcodex.XXXXXX")
# KCS_KEEP_WORK=1 keeps the scratch folder (screens, stand-in log, phase report).
[[ ${KCS_KEEP_WORK:-} == 1 ]] || tap_at_exit "rm -rf -- '$WORK'"
wl_init
wl_own_prefix realcodex
WL_DATA=$WORK/data
tools/standin/data-with-package "$KCS_BUILD_STANDIN/data" "$WL_DATA" "$VERSION" "$package" ||
    tap_bail "could not make the stand-in data with the real package"
ROOT_UNIX=$WORK/root
ROOT_WIN=$(wl_winpath "$ROOT_UNIX")
mkdir -p -- "$ROOT_UNIX"
STATE=$WORK/run
mkdir -p -- "$STATE"
CHANNEL_URL=https://www.kestrune.test/docs/downloads/installers/codex-runtime/channel/stable.json

# Inside the namespace, before the wizard: the prefix exists after a first Wine start and
# gets the shim; the channel document is fetched once, which also has the stand-in learn
# the package's digest (a second or two for 181 MB) before the wizard's time-limited
# channel request asks for it.
cat >"$STATE/before.sh" <<EOF
"\$KCS_WINE_RUN" cmd /c exit 0 >/dev/null 2>&1
install -m 644 $(printf '%q' "$SHIM") "\$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll"
curl -fsS --cacert "\$KCS_STANDIN_CA" -o $(printf '%q' "$STATE/channel.json") $CHANNEL_URL
EOF
printf '{"channel":{"version":"%s"}}' "$VERSION" >"$STATE/patch.json"

in_history() { wl_history | grep -qF -- "$1" || fail "not in the transcript: $1"; }
box_has() { wl_last_box | grep -qF -- "$1" || fail "not in the menu: $1" "$(wl_last_box)"; }
# wait_box TEXT [SECONDS]: a menu showing TEXT; a run that ended is not waited for.
wait_box() {
    wl_wait_for "$1" "${2:-30}" && wl_wait_box "$1" 5 && wl_wait_box "Esc 取消" 5 ||
        { fail "no menu with: $1" "$(wl_screen)"; return 1; }
}

# channel_names: the package the stand-in's signed channel recommended to the run.
channel_names() {
    "$PYTHON" - "$STATE/channel.json" <<'PY'
import base64, json, sys
payload = json.loads(base64.b64decode(json.load(open(sys.argv[1]))["payload"]))
a = payload["assets"]["windows-amd64"]
print(a["version"], a["size"], a["sha256"], a["url"].rsplit("/", 2)[-2])
PY
}

# requests: the run's requests for installers, "method path status" a line.
installer_requests() {
    "$PYTHON" - "$STATE/log.json" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    if e["path"].startswith("/docs/downloads/installers/") and "/channel/" not in e["path"]:
        print(e["method"], e["path"], e["status"])
PY
}

# tree_listing DIR: every file below DIR with its size, sorted.
tree_listing() { (cd -- "$1" && find . -type f -printf '%P %s\n' | LC_ALL=C sort); }

whole_wizard() {
    local started=$SECONDS rc runtime
    wl_start "$STATE" 100 40 KESTRUNE_CODEX_ORVIK_ROOT="$ROOT_WIN" NO_COLOR=1 \
        KCS_PHASE_REPORT="$(wl_winpath "$STATE/phases.txt")" \
        WINEDLLOVERRIDES="mscoree=;mshtml=;bcryptprimitives=n" -- "$KCS_WINE_RUN" "$WL_EXE" ||
        { fail "no terminal"; return 1; }
    # Wine's first start in the prefix, the download of 181 MB and the unpack of 492 MB.
    wait_box "浏览器登录 Kestrune" 240 || return 1
    echo "wizard start to the sign-in menu: $((SECONDS - started)) s" >"$WORK/wall"
    wl_history | wl_trim >"$WORK/installation"
    expect_eq "the channel's package (version size digest folder)" "$(channel_names)" \
        "$VERSION $(stat -c %s "$package") $SHA $VERSION"
    in_history "Kestrune 推荐版本：Codex CLI $VERSION"
    in_history "✓  完整性校验通过，正在准备安装"
    in_history "✓  Codex CLI 安装完成并通过运行检查"
    ! wl_history | grep -qF "已找到可用的 Codex CLI" || fail "found a Codex CLI on a clean machine"
    # Through a typed key, the model and the permissions to the closing menu.
    wl_keys Down Enter
    wl_wait_for "API Key  ›" || { fail "no key prompt" "$(wl_screen)"; return 1; }
    wl_keys -l "sk-kestrune-demo-0101"
    wl_keys Enter
    wait_box "选择模型" 60 || return 1
    wl_keys Enter
    wait_box "沙盒模式" || return 1
    wl_keys Enter
    wait_box "审批方式" || return 1
    wl_keys Enter
    wait_box "接下来" || return 1
    box_has "稍后"
    wl_keys Down Enter
    rc=$(wl_wait_end 60) || { fail "the run did not end" "$(wl_screen)"; return 1; }
    expect_eq "exit status" "$rc" 0
    in_history "  模型  gpt-5.5"

    # What was fetched: the recommended package, whole or in ranges, and nothing else (no
    # fall-back to the built-in app package).
    local fetched
    fetched=$(installer_requests | awk '{print $2}' | sort -u)
    expect_eq "installers fetched" "$fetched" "/docs/downloads/installers/codex-runtime/$VERSION/$PACKAGE_NAME"
    installer_requests | awk '$3 != 200 && $3 != 206 { bad = 1 } END { exit bad }' ||
        fail "an installer request was not answered 200 or 206: $(installer_requests)"

    # What was installed: the package kept in the downloads, its tree in the runtimes.
    runtime=$ROOT_UNIX/runtimes/$VERSION-$DIGEST12
    expect_eq "runtimes" "$(ls -- "$ROOT_UNIX/runtimes")" "$VERSION-$DIGEST12"
    expect_eq "the kept package's digest" \
        "$(sha256sum "$ROOT_UNIX/downloads/$VERSION-$DIGEST12/$PACKAGE_NAME" 2>/dev/null | cut -d' ' -f1)" "$SHA"
    expect_eq "the installed tree (files and sizes)" "$(tree_listing "$runtime")" "$(tree_listing "$vendor")"
    cmp -s -- "$runtime/bin/codex.exe" "$vendor/bin/codex.exe" || fail "the installed codex.exe is not the package's"
    expect_eq "the profile's Codex CLI" \
        "$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["Executable"])' \
            "$ROOT_UNIX/profiles/kestrune-custom.json" 2>&1)" \
        "$ROOT_WIN\\runtimes\\$VERSION-$DIGEST12\\bin\\codex.exe"
    local left
    left=$(find "$ROOT_UNIX" -regextype posix-extended \( -name '.install-*' -o -name '.kestrune-*' \
        -o -name '*.partial' -o -name '*.tmp' -o -regex '.*/codex-[0-9a-f]{16}\.tar\.gz' \) | head -n 5)
    [[ -z $left ]] || fail "partial files left behind: $left"

    # The program's own times of the installation's phases.
    local phase
    for phase in transfer verify unpack check install; do
        grep -qP "^$phase\t[0-9.]+\r?$" "$STATE/phases.txt" 2>/dev/null || fail "no time of the phase $phase in the report"
    done
}
check "$NAME" whole_wizard
if [[ -s $STATE/phases.txt ]]; then
    echo "# package: $(stat -c %s "$package") bytes, unpacked $(du -sb "$vendor" | cut -f1) bytes"
    echo "# phases of the installation (seconds, measured by the program under Wine):"
    tr -d '\r' <"$STATE/phases.txt" | sed 's/^/#   /'
fi
[[ -s $WORK/wall ]] && sed 's/^/# /' "$WORK/wall"
# The installation as the user saw it: from the recommendation to the result.
[[ -s $WORK/installation ]] &&
    sed -n '/Kestrune 推荐版本/,/安装完成并通过运行检查/p' "$WORK/installation" | grep -v '^ *$' | sed 's/^/#   /'
tap_end
