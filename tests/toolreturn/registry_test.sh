#!/usr/bin/env bash
# The URL-scheme registration in the user's registry, read back byte for byte: written on
# every run when the open tool lies beside the program, and not at all when it does not.
# Needs no display: without a console window the scheme is registered and nothing marked.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tests/toolreturn/lib.sh
# Without a display no console window exists, whatever the caller's session has.
unset DISPLAY

scratch=$(mktemp -d)
tap_at_exit "rm -rf '$scratch'"

if ! why=$(need_built); then
    tap_missing "scheme registration" "$why"
    tap_end
    exit
fi

title="Kestrune Codex CLI 部署工具"

# run_demo DIR: one headless run of the demo in DIR; its report is DIR/report.
run_demo() {
    printf '\n\n' | "$KCS_WINE_RUN" "$1/return_demo.exe" >"$1/report" 2>"$1/stderr"
}

expect_values() {  # expect_values COMMAND_TEXT
    local got want
    got=$(probe reg)
    want="command REG_SZ $(reg_hex "$1")
default REG_SZ $(reg_hex "$title")
FriendlyTypeName REG_SZ $(reg_hex "$title")
URL-Protocol REG_SZ 0000"
    expect_eq "registry values" "$got" "$want"
}

expect_nothing() {
    expect_eq "registry values" "$(probe reg)" "command absent
default absent
FriendlyTypeName absent
URL-Protocol absent"
}

with_spaces() {
    local dir="$scratch/Kestrune 工具 1"
    install "$dir"
    probe clear-reg
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 1
    expect_values "\"$(winpath "$dir")\\kestrune-codex-setup-open.exe\""
}
check "opener beside a path with spaces: the four values, the command in double quotes" with_spaces

without_spaces() {
    local dir="$scratch/plain"
    install "$dir"
    probe clear-reg
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 1
    expect_values "$(winpath "$dir")\\kestrune-codex-setup-open.exe"
}
check "opener beside a path without spaces: the command bare" without_spaces

rewritten() {
    local dir="$scratch/plain"
    probe clear-reg
    "$KCS_WINE_RUN" reg add 'HKCU\Software\Classes\kestrune-codex-setup' /ve /d old /f >/dev/null 2>&1
    "$KCS_WINE_RUN" reg add 'HKCU\Software\Classes\kestrune-codex-setup' /v 'URL Protocol' /d x /f >/dev/null 2>&1
    "$KCS_WINE_RUN" reg add 'HKCU\Software\Classes\kestrune-codex-setup\shell\open\command' /ve \
        /d 'C:\old\open.exe "%1"' /f >/dev/null 2>&1
    [[ $(probe reg) == *"command REG_SZ $(reg_hex 'C:\old\open.exe "%1"')"* ]] || fail "could not plant old values"
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 1
    expect_values "$(winpath "$dir")\\kestrune-codex-setup-open.exe"
}
check "every run writes the values again over old ones" rewritten

no_opener() {
    local dir="$scratch/alone"
    install "$dir" --no-opener
    probe clear-reg
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 0
    expect_nothing
}
check "no opener beside the program: not registered, nothing written" no_opener

opener_is_folder() {
    local dir="$scratch/folder"
    install "$dir" --no-opener
    mkdir "$dir/kestrune-codex-setup-open.exe"
    probe clear-reg
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 0
    expect_nothing
}
check "a folder in the opener's place: not registered, nothing written" opener_is_folder

no_window() {
    local dir="$scratch/plain"
    probe clear-reg
    run_demo "$dir"
    expect_eq REGISTERED "$(field "$dir/report" REGISTERED)" 1
    expect_eq WINDOW "$(field "$dir/report" WINDOW)" 0x0
    expect_eq MUTEX "$(field "$dir/report" MUTEX)" 0
    expect_eq RELEASE "$(field "$dir/report" RELEASE)" ok
    expect_eq RELEASE_AGAIN "$(field "$dir/report" RELEASE_AGAIN)" ok
}
check "no console window to mark: registered, no mutex, a harmless release" no_window

probe clear-reg
tap_end
