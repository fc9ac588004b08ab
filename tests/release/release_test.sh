#!/usr/bin/env bash
# Release step and Authenticode signatures: the stand-in programs carry a valid signature
# that a one-byte change breaks; a release refuses to run without the published packages,
# compiles their real sizes and digests into the programs, signs when given a certificate,
# and stays small.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/tap.sh"

STANDIN_BIN=$KCS_BUILD_STANDIN/bin
CA=$KCS_BUILD_STANDIN/data/ca.pem
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kcs-release.XXXXXX")
tap_at_exit "rm -rf -- '$WORK'"
RELEASE_DIR=$KCS_REPO/build/test-release

verify() { osslsigncode verify -CAfile "$CA" -in "$1" >"$WORK/verify.log" 2>&1; }

standin_programs_are_signed() {
    local p
    for p in kestrune-codex-setup.exe kestrune-codex-setup-open.exe; do
        [[ -f $STANDIN_BIN/$p ]] || fail "$STANDIN_BIN/$p was not built"
        verify "$STANDIN_BIN/$p" || fail "$p: $(tail -n 3 "$WORK/verify.log")"
        grep -q 'Message digest algorithm  : SHA256' "$WORK/verify.log" || fail "$p is not signed with SHA-256"
    done
}

one_changed_byte_breaks_the_signature() {
    local copy=$WORK/changed.exe size
    cp -- "$STANDIN_BIN/kestrune-codex-setup.exe" "$copy"
    verify "$copy" || fail "the unchanged copy should verify"
    size=$(stat -c %s -- "$copy")
    # A byte in the middle of the code, well inside the signed image.
    printf '\x5a' | dd of="$copy" bs=1 seek=$((size / 3)) conv=notrunc status=none
    cmp -s "$copy" "$STANDIN_BIN/kestrune-codex-setup.exe" && fail "the byte did not change"
    if verify "$copy"; then fail "a changed program still verified"; fi
    return 0
}

release_without_packages_is_refused() {
    local out rc=0
    out=$(env -u KCS_RELEASE_MSIX_X64 -u KCS_RELEASE_MSIX_ARM64 KCS_RELEASE_DIR="$RELEASE_DIR" \
        "$KCS_REPO/scripts/release" 2>&1) || rc=$?
    [[ $rc -ne 0 ]] || fail "release succeeded without packages"
    [[ $out == *KCS_RELEASE_MSIX_X64* && $out == *"SHA-256"* ]] || fail "message does not say why: $out"
    out=$(KCS_RELEASE_MSIX_X64=$WORK/none.msix KCS_RELEASE_MSIX_ARM64=$WORK/none.msix \
        KCS_RELEASE_DIR="$RELEASE_DIR" "$KCS_REPO/scripts/release" 2>&1) && fail "release took missing files"
    [[ $out == *"none.msix does not exist"* ]] || fail "message does not name the missing file: $out"
}

# Two small stand-ins for the published packages and a signing certificate from a test CA.
make_inputs() {
    head -c 1000 /dev/urandom >"$WORK/Codex-x64.msix"
    head -c 2345 /dev/urandom >"$WORK/Codex-arm64.msix"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=release test CA" \
        -keyout "$WORK/ca.key" -out "$WORK/ca.pem" -addext basicConstraints=critical,CA:TRUE 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=release test signer" \
        -keyout "$WORK/sign.key" -out "$WORK/sign.csr" 2>/dev/null
    printf 'extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n' >"$WORK/sign.ext"
    openssl x509 -req -in "$WORK/sign.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -days 2 \
        -set_serial 7 -extfile "$WORK/sign.ext" -out "$WORK/sign.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$WORK/sign.key" -in "$WORK/sign.pem" -certfile "$WORK/ca.pem" \
        -passout pass:test-pass -out "$WORK/sign.p12"
}

release_compiles_the_real_digests_and_signs() {
    make_inputs || fail "could not make the test inputs"
    local out
    out=$(KCS_RELEASE_MSIX_X64=$WORK/Codex-x64.msix KCS_RELEASE_MSIX_ARM64=$WORK/Codex-arm64.msix \
        KCS_SIGN_PKCS12=$WORK/sign.p12 KCS_SIGN_PASSWORD=test-pass KCS_RELEASE_DIR="$RELEASE_DIR" \
        "$KCS_REPO/scripts/release" 2>&1) || fail "release failed: $out"
    local dist=$RELEASE_DIR/dist exe=$RELEASE_DIR/dist/kestrune-codex-setup.exe
    [[ $out == *"signed with sign.p12"* ]] || fail "release does not say it signed: $out"
    # The manifest read back out of the program itself.
    local manifest
    manifest=$(grep -aoz '\[[^][]*"platform": "windows-amd64"[^]]*\]' "$exe" | tr -d '\0')
    [[ -n $manifest ]] || fail "no built-in manifest found in the program"
    local x64_sha arm_sha
    x64_sha=$(sha256sum "$WORK/Codex-x64.msix" | cut -d' ' -f1)
    arm_sha=$(sha256sum "$WORK/Codex-arm64.msix" | cut -d' ' -f1)
    python3 - "$x64_sha" "$arm_sha" "$manifest" <<'PY' || fail "manifest does not carry the packages' sizes and digests: $manifest"
import json, sys
m = {e["platform"]: e for e in json.loads(sys.argv[3])}
assert m["windows-amd64"]["size"] == 1000 and m["windows-amd64"]["sha256"] == sys.argv[1], m
assert m["windows-arm64"]["size"] == 2345 and m["windows-arm64"]["sha256"] == sys.argv[2], m
PY
    (cd "$dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the programs"
    local p size
    for p in kestrune-codex-setup.exe kestrune-codex-setup-open.exe; do
        osslsigncode verify -CAfile "$WORK/ca.pem" -in "$dist/$p" >"$WORK/v.log" 2>&1 ||
            fail "$p: signature does not verify: $(tail -n 2 "$WORK/v.log")"
        size=$(stat -c %s -- "$dist/$p")
        echo "# $p: $size bytes"
        ((size <= 6 * 1024 * 1024)) || fail "$p is $size bytes, over 6 MB"
        x86_64-w64-mingw32-objdump -h "$dist/$p" | grep -q '\.debug' && fail "$p carries debug sections"
        x86_64-w64-mingw32-objdump -p "$dist/$p" | grep -q 'symbols stripped' || fail "$p still has a symbol table"
        # The phase report for measurements belongs to the stand-in build alone.
        grep -aq KCS_PHASE_REPORT "$dist/$p" && fail "$p reads the phase report setting"
    done
    return 0
}

release_without_a_certificate_says_unsigned() {
    local out
    out=$(KCS_RELEASE_MSIX_X64=$WORK/Codex-x64.msix KCS_RELEASE_MSIX_ARM64=$WORK/Codex-arm64.msix \
        KCS_RELEASE_DIR="$RELEASE_DIR" env -u KCS_SIGN_PKCS12 "$KCS_REPO/scripts/release" 2>&1) ||
        fail "release failed: $out"
    [[ $out == *UNSIGNED* ]] || fail "release does not say it is unsigned: $out"
    if osslsigncode verify -in "$RELEASE_DIR/dist/kestrune-codex-setup.exe" >/dev/null 2>&1; then
        fail "an unsigned release carries a signature"
    fi
    return 0
}

check "stand-in programs carry a valid SHA-256 Authenticode signature" standin_programs_are_signed
check "one changed byte breaks the signature" one_changed_byte_breaks_the_signature
check "a release without the package files is refused, saying why" release_without_packages_is_refused
check "a release compiles the packages' real sizes and digests, signs, sums and stays small" release_compiles_the_real_digests_and_signs
check "a release without a certificate says it is unsigned" release_without_a_certificate_says_unsigned
tap_end
