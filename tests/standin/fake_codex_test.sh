#!/usr/bin/env bash
# The stand-in Codex CLI under Wine: the three probes for every configured version and
# behaviour, the start report, and the packages the stand-in service publishes.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

WINE_RUN=$KCS_WINE_RUN
FAKE=$KCS_BUILD_WINDOWS/tools/fake-codex.exe
if [[ ! -f $FAKE ]]; then
    tap_missing "stand-in Codex CLI" "$FAKE (build the windows preset)"
    tap_end
fi

# One copy named codex.exe, as the packages name it; each case writes its side file.
BIN=$scratch/bin
mkdir -p "$BIN"
cp "$FAKE" "$BIN/codex.exe"
side() { printf '%s\n' "$@" >"$BIN/fake-codex.ini"; }
no_side() { rm -f "$BIN/fake-codex.ini"; }

winpath() { echo "Z:${1//\//\\}"; }

# Starting Wine costs seconds, so the probes below are answered up front by one Wine
# start: a command script runs each from a copy in a folder of its own with its side
# file, and keeps its output and status. run then takes the answer kept for the same
# side file and arguments; anything not kept is run under Wine there and then.
declare -A KEPT=()
kept_count=0
probe_key() { printf '%s|%s' "$(cat "$BIN/fake-codex.ini" 2>/dev/null || echo '(none)')" "$*"; }
keep_probes() {  # SIDE-LINES (';'-separated, may be empty) ARGS...
    local lines=$1 dir key
    shift
    kept_count=$((kept_count + 1))
    dir=$scratch/kept/$kept_count
    mkdir -p "$dir"
    ln -f "$BIN/codex.exe" "$dir/codex.exe" 2>/dev/null || cp "$BIN/codex.exe" "$dir/codex.exe"
    if [[ -n $lines ]]; then
        IFS=';' read -r -a side_lines <<<"$lines"
        printf '%s\n' "${side_lines[@]}" >"$dir/fake-codex.ini"
        key="$(cat "$dir/fake-codex.ini")|$*"
    else
        key="(none)|$*"
    fi
    KEPT[$key]=$dir
    local arg line="\"$(winpath "$dir/codex.exe")\""
    for arg in "$@"; do line+=" $arg"; done
    printf '%s >"%s" 2>"%s"\r\n>"%s" echo %%ERRORLEVEL%%\r\n' "$line" "$(winpath "$dir/out")" \
        "$(winpath "$dir/err")" "$(winpath "$dir/rc")" >>"$scratch/kept.cmd"
}

# run [ARGS...]: runs the copy under Wine with a time limit; sets OUT, ERR, RC.
run() {
    local dir=${KEPT[$(probe_key "$@")]:-}
    if [[ -n $dir && -s $dir/rc ]]; then
        RC=$(tr -dc '0-9' <"$dir/rc")
        OUT=$(cat "$dir/out")
        ERR=$(cat "$dir/err")
        return
    fi
    RC=0
    timeout 20 "$WINE_RUN" "$BIN/codex.exe" "$@" >"$scratch/out" 2>"$scratch/err" || RC=$?
    OUT=$(cat "$scratch/out")
    ERR=$(cat "$scratch/err")
}

MARKERS=("codex exec" "CONFIG_PROFILE_V2" "<name>.config.toml")

# version | side-file lines (';'-separated, may be empty) | --help lists --approve-for-me
versions=(
    "0.150.0|version=0.150.0;approve_for_me=yes|yes"
    "0.150.0|version=0.150.0|no"
    "0.156.9|version=0.156.9|no"
    "0.157.0|version=0.157.0|yes"
    "0.158.0||yes"
)

answers_probes() {  # VERSION SIDE APPROVE
    local version=$1 approve=$3 m
    if [[ -n $2 ]]; then
        IFS=';' read -r -a lines <<<"$2"
        side "${lines[@]}"
    else
        no_side
    fi
    run --version
    expect_eq "--version status" "$RC" 0 && expect_eq "--version" "$OUT" "codex-cli $version" || return 1
    run exec --help
    expect_eq "exec --help status" "$RC" 0 || return 1
    for m in "${MARKERS[@]}"; do
        grep -qF -- "$m" <<<"$OUT" || fail "exec --help lacks $m"
    done
    run --help
    expect_eq "--help status" "$RC" 0 || return 1
    if [[ $approve == yes ]]; then
        grep -qF -- "--approve-for-me" <<<"$OUT" || fail "--help lacks --approve-for-me"
    else
        grep -qF -- "--approve-for-me" <<<"$OUT" && fail "--help offers --approve-for-me"
    fi
    return 0
}

for c in "${versions[@]}"; do
    IFS='|' read -r version lines approve <<<"$c"
    for args in "--version" "exec --help" "--help"; do
        # shellcheck disable=SC2086
        keep_probes "$lines" $args
    done
done
keep_probes "version=0.158.0-alpha.2" --version
keep_probes "version_text=Codex CLI 0.158.0" --version
keep_probes "hang=exec" --version
for chosen in "CONFIG_PROFILE_V2" "<name>.config.toml" "codex exec" "none"; do
    keep_probes "exec_markers=$chosen" exec --help
done
keep_probes "exit=3" --version
keep_probes "stderr=yes" --version
keep_probes "" resume --last
timeout 120 "$WINE_RUN" cmd /c "$(winpath "$scratch/kept.cmd")" </dev/null >/dev/null 2>&1

for c in "${versions[@]}"; do
    IFS='|' read -r version lines approve <<<"$c"
    check "probes: Codex CLI $version (${lines:-no side file}), --approve-for-me $approve" \
        answers_probes "$version" "$lines" "$approve"
done

pre_release() {
    side version=0.158.0-alpha.2
    run --version
    expect_eq "--version" "$OUT" "codex-cli 0.158.0-alpha.2"
}

other_product_name() {
    side "version_text=Codex CLI 0.158.0"
    run --version
    expect_eq "--version" "$OUT" "Codex CLI 0.158.0"
}

wait_for_wineserver() {
    local server=/usr/lib/wine/wineserver64
    [[ -x $server ]] || server=/usr/lib/wine/wineserver
    WINEPREFIX=${WINEPREFIX:-$KCS_REPO/build/wineprefix} timeout 30 "$server" -w </dev/null >/dev/null 2>&1 || true
}

hangs() {
    local probe args
    for probe in version exec help; do
        case $probe in
            version) args=(--version) ;;
            exec) args=(exec --help) ;;
            help) args=(--help) ;;
        esac
        side "hang=$probe"
        RC=0
        timeout 6 "$WINE_RUN" "$BIN/codex.exe" "${args[@]}" >"$scratch/out" 2>&1 || RC=$?
        expect_eq "$probe hangs (ended by the time limit)" "$RC" 124 ||
            fail "its output: $(cat "$scratch/out")" || return 1
        [[ ! -s $scratch/out ]] || fail "$probe wrote before hanging"
        # The killed client was the Wine server's last: let that server finish going away,
        # or the next run may reach it while it shuts down ("recvmsg: Connection reset").
        wait_for_wineserver
    done
    side "hang=exec"
    run --version
    expect_eq "other probes still answer" "$OUT" "codex-cli 0.158.0" || fail "status $RC, stderr: $ERR"
}

markers_chosen() {
    local chosen m
    for chosen in "CONFIG_PROFILE_V2" "<name>.config.toml" "codex exec" "none"; do
        side "exec_markers=$chosen"
        run exec --help
        expect_eq "status" "$RC" 0 || return 1
        for m in "${MARKERS[@]}"; do
            if [[ $m == "$chosen" ]]; then
                grep -qF -- "$m" <<<"$OUT" || fail "exec_markers=$chosen: $m missing"
            else
                grep -qF -- "$m" <<<"$OUT" && fail "exec_markers=$chosen: $m present"
            fi
        done
    done
    return 0
}

non_zero_status() {
    side exit=3
    run --version
    expect_eq status "$RC" 3 && expect_eq output "$OUT" "codex-cli 0.158.0"
}

stderr_only() {
    side stderr=yes
    run --version
    expect_eq status "$RC" 0 && expect_eq stdout "$OUT" "" && expect_eq stderr "$ERR" "codex-cli 0.158.0"
}

unknown_arguments() {
    no_side
    run resume --last
    expect_eq status "$RC" 2 && expect_eq stdout "$OUT" ""
}

start_reports() {
    local home="$scratch/代码 家" work=$scratch/work
    mkdir -p "$home" "$work"
    printf '\xef\xbb\xbfmodel = "gpt-5.5"\nmodel_provider = "kestrune-custom"\nsandbox_mode = "workspace-write"\napproval_policy = "on-request"\n\n[model_providers.kestrune-custom]\nname = "Kestrune"\nbase_url = "https://api.kestrune.test/v1"\nwire_api = "responses"\n' >"$home/config.toml"
    side run_exit=130 "report=$(winpath "$scratch/report.txt")"
    RC=0
    (cd "$work" && CODEX_HOME=$(winpath "$home") timeout 20 "$WINE_RUN" "$BIN/codex.exe" >"$scratch/out" 2>&1) || RC=$?
    OUT=$(tr -d '\r' <"$scratch/out")
    expect_eq "exit status" "$RC" 130 || return 1
    local want line
    for want in "CODEX_HOME=$(winpath "$home")" "cwd=$(winpath "$work")" "model=gpt-5.5" \
        "model_provider=kestrune-custom" "base_url=https://api.kestrune.test/v1" \
        "sandbox_mode=workspace-write" "approval_policy=on-request"; do
        grep -qxF -- "$want" <<<"$OUT" || fail "report lacks '$want': $OUT"
    done
    cmp -s "$scratch/out" "$scratch/report.txt" || fail "the report file differs from the output"
    line=$(grep '^CODEX_HOME=' <<<"$OUT")
    [[ $line == *代码\ 家 ]] || fail "the Codex home lost its characters: $line"
}

start_without_home() {
    no_side
    RC=0
    (cd "$scratch" && env -u CODEX_HOME timeout 20 "$WINE_RUN" "$BIN/codex.exe" >"$scratch/out" 2>&1) || RC=$?
    expect_eq status "$RC" 0 || return 1
    grep -qx 'CODEX_HOME=(unset)' "$scratch/out" || fail "$(cat "$scratch/out")"
}

start_with_broken_config() {
    mkdir -p "$scratch/broken"
    printf 'model = \n' >"$scratch/broken/config.toml"
    side run_exit=7
    RC=0
    (cd "$scratch" && CODEX_HOME=$(winpath "$scratch/broken") timeout 20 "$WINE_RUN" "$BIN/codex.exe" >"$scratch/out" 2>&1) || RC=$?
    expect_eq status "$RC" 7 || return 1
    grep -q '^config=invalid' "$scratch/out" || fail "$(cat "$scratch/out")"
}

check "probes: a pre-release suffix is reported as given" pre_release
check "probes: another product name in --version" other_product_name
check "probes: each probe can hang while the others answer" hangs
check "probes: exec --help names exactly the chosen markers" markers_chosen
check "probes: a chosen non-zero status" non_zero_status
check "probes: output on standard error only" stderr_only
check "probes: other arguments are refused" unknown_arguments
check "start: reports CODEX_HOME, folder and config.toml, exits with the chosen status" start_reports
check "start: without CODEX_HOME" start_without_home
check "start: an unreadable config.toml is reported" start_with_broken_config

# --- packages ----------------------------------------------------------------------------

if reason=$(standin_missing); then
    tap_missing "packages" "$reason"
    tap_end
fi
CONFIG=$(cat "$STANDIN_DATA/standin.json")
CHANNEL_VERSION=$(json_get "$CONFIG" channel_version)
UPGRADE_VERSION=$(json_get "$CONFIG" upgrade_version)
RUNTIME=$STANDIN_DATA/installers/codex-runtime
PACKAGE=codex-package-x86_64-pc-windows-msvc.tar.gz
FAKE_SHA=$(sha256_of "$FAKE")

# The extracted program under Wine, from a folder of its own.
version_of() {  # EXE
    timeout 20 "$WINE_RUN" "$1" --version 2>/dev/null
}

channel_package() {
    local dir=$scratch/channel program
    mkdir -p "$dir"
    expect_eq entries "$(tar tzf "$RUNTIME/$CHANNEL_VERSION/$PACKAGE" | tr '\n' ' ')" \
        "bin/ bin/codex.exe codex-resources/ codex-resources/codex-command-runner.exe codex-resources/codex-windows-sandbox-setup.exe codex-resources/licenses/ codex-resources/licenses/THIRD-PARTY-NOTICES.txt codex-path/ codex-path/rg.exe codex-package.json " || return 1
    tar xzf "$RUNTIME/$CHANNEL_VERSION/$PACKAGE" -C "$dir"
    for program in bin/codex.exe codex-resources/codex-command-runner.exe \
        codex-resources/codex-windows-sandbox-setup.exe codex-path/rg.exe; do
        expect_eq "$program" "$(sha256_of "$dir/$program")" "$FAKE_SHA" || return 1
    done
    expect_eq "codex-package.json version" "$(json_get "$(cat "$dir/codex-package.json")" version)" "$CHANNEL_VERSION" &&
        expect_eq "its version" "$(version_of "$dir/bin/codex.exe")" "codex-cli $CHANNEL_VERSION"
}

upgrade_package() {
    local dir=$scratch/upgrade
    mkdir -p "$dir"
    tar xzf "$RUNTIME/$UPGRADE_VERSION/$PACKAGE" -C "$dir"
    expect_eq "its version" "$(version_of "$dir/bin/codex.exe")" "codex-cli $UPGRADE_VERSION"
}

msix_package() {
    local row msix dir=$scratch/msix name
    row="[r for r in d if r['platform'] == 'windows-amd64'][0]"
    msix=$RUNTIME/windows-$(json_get "$(cat "$STANDIN_DATA/builtin-manifest.json")" "$row['version']")/Codex-x64.msix
    expect_eq size "$(stat -c %s "$msix")" "$(json_get "$(cat "$STANDIN_DATA/builtin-manifest.json")" "$row['size']")" &&
        expect_eq sha256 "$(sha256_of "$msix")" "$(json_get "$(cat "$STANDIN_DATA/builtin-manifest.json")" "$row['sha256']")" || return 1
    mkdir -p "$dir"
    unzip -q "$msix" -d "$dir" || fail "not a ZIP archive"
    for name in codex.exe codex-command-runner.exe codex-windows-sandbox-setup.exe rg.exe; do
        [[ -f $dir/app/resources/$name && ! -L $dir/app/resources/$name ]] || fail "no regular app/resources/$name"
        expect_eq "$name" "$(sha256_of "$dir/app/resources/$name")" "$FAKE_SHA" || return 1
    done
    # A console program: the PE optional header's subsystem is 3.
    local subsystem
    subsystem=$("$PYTHON" -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", b, 0x3C)[0]
assert b[pe:pe + 4] == b"PE\0\0"
print(struct.unpack_from("<H", b, pe + 24 + 68)[0])' "$dir/app/resources/codex.exe")
    expect_eq subsystem "$subsystem" 3 &&
        expect_eq "its version" "$(version_of "$dir/app/resources/codex.exe")" "codex-cli 0.158.0"
}

check "packages: the channel tar.gz is laid out as published, bin/codex.exe reporting the channel version" channel_package
check "packages: the upgrade tar.gz's CLI reports the newer version" upgrade_package
check "packages: the MSIX holds the four components under app/resources/ as the manifest says" msix_package

tap_end
