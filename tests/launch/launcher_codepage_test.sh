#!/usr/bin/env bash
# The launcher script under a Chinese code page. The command interpreter reads a script in
# the console's code page (936 on a Chinese Windows), so a script written in UTF-8 that
# names a Chinese user folder names another folder; the launcher is written in that code
# page instead. Wine takes the code page from the locale: a private zh_CN.UTF-8 locale
# (built here from the system's locale sources) gives code page 936 and UTF-8 file names.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

tests_exe=$KCS_BUILD_WINDOWS/tests/windows_tests.exe
probe=$KCS_BUILD_WINDOWS/tools/proc_probe.exe
for f in "$tests_exe" "$probe"; do
    if [[ ! -f $f ]]; then
        tap_missing "test programs are built" "$f (build the windows preset)"
        tap_end
    fi
done
[[ -f /usr/share/i18n/locales/zh_CN ]] || {
    tap_missing "Chinese locale sources" "/usr/share/i18n/locales/zh_CN (Debian package locales)"
    tap_end
}

locales=$TAP_DIR/locales
mkdir -p "$locales"
localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" 2>"$TAP_DIR/localedef.log" ||
    tap_bail "localedef failed: $(tail -n 3 "$TAP_DIR/localedef.log")"
chinese() { LOCPATH=$locales LC_ALL=zh_CN.UTF-8 "$@"; }

"$KCS_WINE_RUN" "$probe" exit 0 >/dev/null 2>&1 || tap_bail "Wine does not start programs"
drive_c=${WINEPREFIX:-$KCS_REPO/build/wineprefix}/drive_c
user="张三 cp-$$"
tap_at_exit 'rm -rf -- "$drive_c/users/$user"'

# Why: the same script in UTF-8 does not reach a program in a Chinese folder.
utf8_script_misses() {
    local dir=$drive_c/users/$user/utf8 dir_w="C:\\users\\$user\\utf8" out
    mkdir -p "$dir"
    cp "$probe" "$dir/probe.exe"
    printf '@echo off\r\n"%s\\probe.exe" args reached\r\n' "$dir_w" >"$dir/run.cmd"
    out=$(chinese timeout 60 "$KCS_WINE_RUN" 'C:\windows\system32\cmd.exe' /c "$dir_w\\run.cmd" </dev/null 2>&1)
    # The program prints "reached" on a line of its own; the interpreter's complaint quotes
    # the command inside a longer line.
    ! tr -d '\r' <<<"$out" | grep -qx reached || fail "code page 936 read the UTF-8 script as UTF-8: $out"
    # The same line in code page 936 does.
    printf '@echo off\r\n"%s\\probe.exe" args reached\r\n' "$dir_w" | iconv -f UTF-8 -t GBK >"$dir/run936.cmd"
    out=$(chinese timeout 60 "$KCS_WINE_RUN" 'C:\windows\system32\cmd.exe' /c "$dir_w\\run936.cmd" </dev/null 2>&1)
    tr -d '\r' <<<"$out" | grep -qx reached || fail "the script in code page 936 did not run: $out"
}

# The launcher tests under code page 936: every one runs, none is skipped.
launcher_tests() {
    local out want
    out=$(chinese timeout 300 "$KCS_WINE_RUN" "$tests_exe" \
        --gtest_filter='SavedLauncher.*:OwnFiles.Launcher*' 2>&1)
    for want in SavedLauncher.StartsCodexFromAChineseUserFolder SavedLauncher.StartsCodexThroughTheRunner \
        OwnFiles.LauncherIsWrittenInTheConsoleCodePage OwnFiles.LauncherRefusesAFolderNoCodePageHolds; do
        grep -aq "^\[       OK \] $want " <<<"$out" || fail "$want did not pass: $(grep -a "$want" <<<"$out" | tail -n 2)"
    done
    ! grep -aqE '^\[  (FAILED|SKIPPED) ' <<<"$out" || fail "$(grep -aE '^\[  (FAILED|SKIPPED) ' <<<"$out")"
}

check "a UTF-8 script naming a Chinese folder misses it under code page 936; one in 936 reaches it" utf8_script_misses
check "the saved launcher starts Codex from a Chinese user folder under code page 936" launcher_tests

tap_end
