#!/usr/bin/env bash
# The QR code of the App scan login as the Windows program draws it: the text is turned
# back into modules and read by an independent decoder (zbarimg), which must give back
# exactly the URL the code was made for.
set -uo pipefail
cd "$(dirname "$0")/../.."
wine_run=${KCS_WINE_RUN:-scripts/wine-run}
tool=${KCS_BUILD_WINDOWS:-build/windows}/tools/qr_frame.exe
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

n=0
failed=0
ok() { n=$((n + 1)); echo "ok $n - $1"; }
not_ok() { n=$((n + 1)); failed=1; echo "not ok $n - $1"; shift; printf '#   %s\n' "$@"; }

# decodes URL: draws the code for URL and reads it back; prints why when it fails.
decodes() {
  local url=$1 got
  "$wine_run" "$tool" "$url" >"$tmp/frame" || { echo "qr_frame failed: $(head -c 300 "$tmp/frame")"; return 1; }
  "$PYTHON" tests/toolauth/frame_to_pbm.py "$tmp/frame" "$tmp/code.pbm" 2>&1 || return 1
  got=$(zbarimg --nodbus --raw -q "$tmp/code.pbm") || { echo "zbarimg found no code"; return 1; }
  [ "$got" = "$url" ] || { echo "decoded: $got"; return 1; }
}

if [ ! -f "$tool" ]; then
  not_ok "qr_frame.exe is built" "missing $tool"
  echo "1..$n"
  exit 1
fi
if ! command -v zbarimg >/dev/null; then
  not_ok "zbarimg is installed" "install Debian's zbar-tools"
  echo "1..$n"
  exit 1
fi

# Request ids have the shape of real ones: 43 characters of unpadded base64url.
random_id() { "$PYTHON" -c 'import secrets; print(secrets.token_urlsafe(32))'; }
cases=(
  "https://www.kestrune.com/auth/qr/tool/yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc"
  "https://www.kestrune.test/auth/qr/tool/$(random_id)"
  "https://www.kestrune.com/auth/qr/tool/$(random_id)"
  "https://www.kestrune.com/auth/qr/tool/-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-"
  "https://auth.cn-east.kestrune.com:8443/auth/qr/tool/$(random_id)"
)
for url in "${cases[@]}"; do
  if why=$(decodes "$url"); then
    ok "decodes to $url"
  else
    not_ok "decodes to $url" "$why"
  fi
done

# The check itself must be able to fail: with a block of modules inside the symbol
# inverted (more than level L can repair) the drawing is still well formed, and no
# longer the code.
"$wine_run" "$tool" "${cases[0]}" >"$tmp/frame"
"$PYTHON" - "$tmp/frame" <<'PY'
import sys
path = sys.argv[1]
start, end = "\x1b[30;107m", "\x1b[0m"
invert = {" ": "\u2588", "\u2588": " ", "\u2580": "\u2584", "\u2584": "\u2580"}
lines = open(path, "rb").read().decode("utf-8").split("\n")
for i in range(10, 16):
    cells = list(lines[i][len(start):-len(end)])
    for k in range(12, 33):
        cells[k] = invert[cells[k]]
    lines[i] = start + "".join(cells) + end
open(path, "wb").write("\n".join(lines).encode("utf-8"))
PY
if ! "$PYTHON" tests/toolauth/frame_to_pbm.py "$tmp/frame" "$tmp/bad.pbm"; then
  not_ok "a damaged drawing does not decode" "the damage broke the drawing's form instead"
elif decoded=$(zbarimg --nodbus --raw -q "$tmp/bad.pbm"); then
  not_ok "a damaged drawing does not decode" "decoded: $decoded"
else
  ok "a damaged drawing does not decode"
fi

# Content too long for any QR version is refused with the program's own message.
too_long=$(printf 'x%.0s' $(seq 1 2954))
if out=$("$wine_run" "$tool" "$too_long"); then
  not_ok "content too long is refused" "exit status 0"
elif [ "$out" = "无法生成登录二维码" ]; then
  ok "content too long is refused"
else
  not_ok "content too long is refused" "said: $out"
fi

echo "1..$n"
exit $failed
