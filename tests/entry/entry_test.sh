#!/usr/bin/env bash
# The setup program's command line under Wine: exact output bytes and exit statuses,
# and the shape of both programs (static, subsystem, manifest, version resource).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh
wine_run=$KCS_WINE_RUN
bin=$KCS_BUILD_WINDOWS/bin
setup_exe="$bin/kestrune-codex-setup.exe"
open_exe="$bin/kestrune-codex-setup-open.exe"
tmp=$(mktemp -d)
tap_at_exit 'rm -rf "$tmp"'

# run NAME ARGS...: runs the program with stdin from /dev/null; leaves out, err, status.
run() {
  "$wine_run" "$setup_exe" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
}

expect() {  # expect NAME WANT_STDOUT WANT_STDERR WANT_STATUS ARGS...
  local name=$1 want_out=$2 want_err=$3 want_status=$4
  shift 4
  run "$@"
  if [ "$(xxd -p "$tmp/out")" = "$(printf '%s' "$want_out" | xxd -p)" ] &&
     [ "$(xxd -p "$tmp/err")" = "$(printf '%s' "$want_err" | xxd -p)" ] &&
     [ "$status" = "$want_status" ]; then
    tap_ok "$name"
  else
    tap_not_ok "$name" "status $status (want $want_status)" "stdout: $(head -c 200 "$tmp/out" | xxd -p)" \
      "stderr: $(head -c 300 "$tmp/err")"
  fi
}

if [ ! -f "$setup_exe" ] || [ ! -f "$open_exe" ]; then
  tap_missing "programs are built" "$setup_exe or $open_exe (build the windows preset)"
  tap_end
fi

banner=$'kestrune-codex-setup 1.2.15\n'
expect "--version alone prints the banner only" "$banner" "" 0 --version
expect "--version with more arguments still prints the banner" "$banner" "" 0 --version extra
expect "launch without a profile name" "" $'未完成：启动参数无效\n' 1 launch
expect "launch with two names" "" $'未完成：启动参数无效\n' 1 launch kestrune-custom extra
expect "launch with an unknown profile" "" $'未完成：启动线路无效\n' 1 launch other-profile

# "--help" and any other first argument run the wizard, exactly as no argument does.
run
plain_err=$(cat "$tmp/err"); plain_status=$status
run --help
if [ "$(cat "$tmp/err")" = "$plain_err" ] && [ "$status" = "$plain_status" ] && [ -n "$plain_err" ]; then
  tap_ok "--help runs the wizard like no argument"
else
  tap_not_ok "--help runs the wizard like no argument" "no args: $plain_status $plain_err" "--help: $status $(cat "$tmp/err")"
fi

# Each program is one self-contained file: only Windows system DLLs are imported.
system_dlls='^(kernel32|user32|advapi32|shell32|ole32|oleaut32|ws2_32|crypt32|secur32|bcrypt|normaliz|iphlpapi|gdi32|comdlg32|shlwapi|rpcrt4|userenv|ntdll|msvcrt|api-ms-win-.*|ucrtbase)\.dll$'
for exe in "$setup_exe" "$open_exe"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  bad=$(printf '%s\n' "$dlls" | grep -Ev "$system_dlls" || true)
  if [ -n "$dlls" ] && [ -z "$bad" ]; then
    tap_ok "$(basename "$exe") imports only system DLLs"
  else
    tap_not_ok "$(basename "$exe") imports only system DLLs" "unexpected: $bad"
  fi
done

subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem\s*//p' | awk '{print $1}'; }
if [ "$(subsystem "$setup_exe")" = "00000003" ] && [ "$(subsystem "$open_exe")" = "00000002" ]; then
  tap_ok "setup is a console program, the opener a graphical one"
else
  tap_not_ok "setup is a console program, the opener a graphical one" "$(subsystem "$setup_exe") $(subsystem "$open_exe")"
fi

for exe in "$setup_exe" "$open_exe"; do
  if grep -aq '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8' "$exe" &&
     grep -aq '<longPathAware' "$exe" && grep -aq 'level="asInvoker"' "$exe" &&
     LC_ALL=C grep -aqP '1\x00\.\x002\x00\.\x001\x005\x00' "$exe"; then
    tap_ok "$(basename "$exe") carries its manifest and version resource"
  else
    tap_not_ok "$(basename "$exe") carries its manifest and version resource"
  fi
done

# The opener alone, with no wizard to return to and no setup beside it to start, still ends
# quietly with 0. (A copy: beside the real setup it would start a wizard nobody sees.)
mkdir "$tmp/alone"
cp "$open_exe" "$tmp/alone/"
"$wine_run" "$tmp/alone/kestrune-codex-setup-open.exe" </dev/null >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" = 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then
  tap_ok "opener exits 0 silently"
else
  tap_not_ok "opener exits 0 silently" "status $status" "$(head -c 200 "$tmp/out" "$tmp/err")"
fi

tap_end
