#!/usr/bin/env bash
# scripts/wine-run keeps Windows programs inside their prefix: the user folders Wine links to
# the home directory (Documents, Desktop, Downloads, ...) are plain folders of the prefix,
# in a new prefix and in an old one that still has the links.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

FAKE=$KCS_BUILD_WINDOWS/tools/fake-codex.exe
if [[ ! -f $FAKE ]]; then
    tap_missing "Wine prefix" "$FAKE (build the windows preset)"
    tap_end
fi

work=$(mktemp -d)
tap_at_exit 'rm -rf -- "$work"'
# A home of our own: whatever Wine links to it, and whatever a program writes through such
# a link, shows up here and nowhere that matters.
home=$work/home
mkdir -p "$home"
prefix=$work/prefix
tap_at_exit "WINEPREFIX='$prefix' /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true"

FOLDERS=(Desktop Documents Downloads Music Pictures Videos)

# links_outside PREFIX: every link under PREFIX/drive_c/users whose target is outside PREFIX.
links_outside() {
    local root link target
    root=$(readlink -f -- "$1")
    while IFS= read -r -d '' link; do
        target=$(readlink -m -- "$link")
        [[ $target == "$root" || $target == "$root"/* ]] || echo "$link -> $(readlink -- "$link")"
    done < <(find "$1/drive_c/users" -type l -print0)
}

user_dir() {  # PREFIX: the Windows user's folder (not Public)
    find "$1/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1
}

run_in() {  # PREFIX EXE ARGS...
    local p=$1
    shift
    HOME=$home WINEPREFIX=$p timeout 120 "$KCS_WINE_RUN" "$@"
}

new_prefix_has_plain_folders() {
    run_in "$prefix" "$FAKE" --version >/dev/null || fail "fake-codex.exe did not run in a new prefix" || return 1
    local bad dir f
    bad=$(links_outside "$prefix")
    [[ -z $bad ]] || fail "links out of the prefix: $bad"
    dir=$(user_dir "$prefix")
    [[ -n $dir ]] || fail "no user folder under $prefix/drive_c/users" || return 1
    for f in "${FOLDERS[@]}"; do
        [[ -d $dir/$f && ! -L $dir/$f ]] || fail "$f is not a plain folder: $(ls -ld "$dir/$f" 2>&1)"
    done
}

program_writes_stay_in_prefix() {
    local dir user
    dir=$(user_dir "$prefix")
    [[ -n $dir ]] || fail "no user folder" || return 1
    user=$(basename "$dir")
    # fake-codex started without arguments writes its report where the side file says.
    mkdir -p "$work/bin"
    cp "$FAKE" "$work/bin/codex.exe"
    local f
    for f in Documents Desktop Downloads; do
        printf 'report=C:\\users\\%s\\%s\\kcs-report.txt\n' "$user" "$f" >"$work/bin/fake-codex.ini"
        run_in "$prefix" "$work/bin/codex.exe" >/dev/null 2>&1
        [[ -f $dir/$f/kcs-report.txt ]] || fail "no report in the prefix's $f"
    done
    local leaked
    leaked=$(find "$home" -name 'kcs-report.txt')
    [[ -z $leaked ]] || fail "written into the home directory: $leaked"
}

old_prefix_fixed_on_next_use() {
    local dir
    dir=$(user_dir "$prefix")
    [[ -n $dir ]] || fail "no user folder" || return 1
    # As Wine leaves a prefix: the folders are links into the home directory.
    mkdir -p "$home/outside"
    echo keep >"$home/outside/mine.txt"
    local f
    for f in "${FOLDERS[@]}"; do
        rm -rf -- "${dir:?}/$f"
        ln -s "$home/outside" "$dir/$f"
    done
    [[ -n $(links_outside "$prefix") ]] || fail "the links were not made" || return 1
    run_in "$prefix" "$FAKE" --version >/dev/null || fail "fake-codex.exe did not run" || return 1
    local bad
    bad=$(links_outside "$prefix")
    [[ -z $bad ]] || fail "still linked out of the prefix: $bad"
    for f in "${FOLDERS[@]}"; do
        [[ -d $dir/$f && ! -L $dir/$f ]] || fail "$f is not a plain folder"
    done
    # Only the links went; what they pointed to is untouched.
    expect_eq "the home directory's file" "$(cat "$home/outside/mine.txt" 2>&1)" keep
}

working_prefix_has_no_links_out() {
    # The prefix every other suite uses (WINEPREFIX as ./test leaves it, or wine-run's default).
    local p=${WINEPREFIX:-$KCS_REPO/build/wineprefix}
    "$KCS_WINE_RUN" "$FAKE" --version >/dev/null || fail "fake-codex.exe did not run" || return 1
    [[ -d $p/drive_c/users ]] || fail "no prefix at $p" || return 1
    local bad
    bad=$(links_outside "$p")
    [[ -z $bad ]] || fail "links out of $p: $bad"
}

# Two new prefixes under build/ are copies of one template: what a program changes in one
# (a file Wine installed, the registry, a folder of the user) shows in neither the other nor
# the template.
clones_are_independent() {
    local a=$KCS_REPO/build/wineprefix-clone-check-a b=$KCS_REPO/build/wineprefix-clone-check-b
    local template=$KCS_REPO/build/wineprefix-template p
    for p in "$a" "$b"; do
        rm -rf -- "$p"
        tap_at_exit "WINEPREFIX='$p' /usr/lib/wine/wineserver64 -k >/dev/null 2>&1; rm -rf -- '$p' '$p.lock'"
        WINEPREFIX=$p timeout 120 "$KCS_WINE_RUN" "$FAKE" --version >/dev/null || fail "fake-codex.exe did not run in $p" || return 1
    done
    [[ -e $template/.kcs-prefix-ready ]] || fail "no template was made" || return 1
    [[ $(stat -c %h "$a/drive_c/windows/system32/kernel32.dll") -ge 3 ]] ||
        fail "the new prefixes are not copies of the template: $(stat -c %h "$a/drive_c/windows/system32/kernel32.dll") links to kernel32.dll"
    WINEPREFIX=$a timeout 120 "$KCS_WINE_RUN" cmd /c \
        'echo changed>C:\windows\win.ini & echo changed>C:\windows\system32\drivers\etc\hosts & reg add HKCU\Software\KcsCloneCheck /v x /d 1 /f' \
        >/dev/null 2>&1 || fail "cmd did not run in the first copy" || return 1
    WINEPREFIX=$a /usr/lib/wine/wineserver64 -w
    grep -q changed "$a/drive_c/windows/win.ini" || fail "the change was not made" || return 1
    grep -q KcsCloneCheck "$a/user.reg" || fail "the registry change was not saved" || return 1
    for p in "$b" "$template"; do
        ! grep -q changed "$p/drive_c/windows/win.ini" || fail "win.ini changed in $p too"
        ! grep -q changed "$p/drive_c/windows/system32/drivers/etc/hosts" || fail "hosts changed in $p too"
        ! grep -q KcsCloneCheck "$p/user.reg" || fail "the registry changed in $p too"
    done
}

check "a new prefix: the user folders are plain folders, no link under users/ leaves the prefix" new_prefix_has_plain_folders
check "a program writing to Documents, Desktop or Downloads writes into the prefix, not the home" program_writes_stay_in_prefix
check "an old prefix whose folders link to the home is fixed on the next run" old_prefix_fixed_on_next_use
check "the prefix the suites use has no link under users/ leading out of it" working_prefix_has_no_links_out
check "new prefixes of the suites are copies of one template that change independently" clones_are_independent

tap_end
