#!/usr/bin/env bash
# The real Codex CLI for Windows as a channel package: the pinned npm package's vendor
# tree (what the channel publishes) packed as codex-package-x86_64-pc-windows-msvc.tar.gz,
# installed by the install step under Wine, and started by its start-up check.
#
# Wine 8 has no ProcessPrng in bcryptprimitives.dll, which the real codex.exe imports; the
# suite's own Wine prefix (build/wineprefix-realcodex, never another) gets a small
# bcryptprimitives.dll that provides it (tests/wine/processprng_shim.c).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

NAME="the real Codex CLI installs from a channel package and passes its start-up check"
TESTS=$KCS_BUILD_WINDOWS/tests/windows_tests.exe
SHIM=$KCS_BUILD_WINDOWS/tests/bcryptprimitives.dll
for f in "$TESTS" "$SHIM"; do
    [[ -f $f ]] || { tap_missing "$NAME" "$f (build the windows preset)"; tap_end; }
done
if ! exe=$(scripts/fetch-codex win32-x64); then
    tap_not_ok "$NAME" "scripts/fetch-codex win32-x64 could not provide the Codex CLI for Windows"
    tap_end
fi
VERSION=0.169.0
vendor=${exe%/bin/codex.exe}
# Packed once beside the fetched tree, as the channel lays a package out: the vendor
# tree's content at the top of the archive.
package=${vendor%/vendor/*}/codex-package-x86_64-pc-windows-msvc.tar.gz
if [[ ! -s $package ]]; then
    tmp=$(mktemp "$package.XXXXXX")
    if ! tar -C "$vendor" --owner=0 --group=0 -czf "$tmp" .; then
        rm -f -- "$tmp"
        tap_not_ok "$NAME" "could not pack $vendor"
        tap_end
    fi
    mv -- "$tmp" "$package"
fi

export WINEPREFIX=$PWD/build/wineprefix-realcodex
export WINEDLLOVERRIDES="bcryptprimitives=n${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# The prefix is made by the first Wine start; the shim goes in once it exists.
"$KCS_WINE_RUN" cmd /c exit 0 >/dev/null 2>&1
install -m 644 "$SHIM" "$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll"

installs() {
    local out started=$SECONDS
    out=$(KCS_REAL_CODEX_PACKAGE="Z:${package//\//\\}" KCS_REAL_CODEX_VERSION=$VERSION \
        "$KCS_WINE_RUN" "$TESTS" --gtest_filter='RealCodex.*' 2>&1)
    local rc=$?
    { printf '%s\n' "$out" | grep -E '^install of the real package'
      echo "whole case under Wine: $((SECONDS - started)) s"; } >"$TAP_DIR/times"
    ((rc == 0)) || fail "windows_tests ended with status $rc: $(printf '%s\n' "$out" | tail -n 30)"
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" || fail "the case did not run and pass: $(printf '%s\n' "$out" | tail -n 30)"
}
check "$NAME" installs
[[ -s $TAP_DIR/times ]] && sed 's/^/# /' "$TAP_DIR/times"
tap_end
