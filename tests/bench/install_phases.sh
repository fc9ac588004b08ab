#!/usr/bin/env bash
# Benchmark, run by hand (never by ./test): where the time of a first installation goes.
#
# Puts a channel package of about 180 MB (the stand-in Codex CLI plus incompressible
# resources, about the size of the published package) in the stand-in's channel, then, in
# one private network namespace with the stand-in service:
#   - natively: `curl -o` of the package, `sha256sum` of it and `tar xzf` of it;
#   - under Wine: a first run of the stand-in build of the wizard (answers piped in, as
#     tests/e2e/wizard_test.sh does), with KCS_PHASE_REPORT naming a file for the times of
#     its installation's phases;
# and prints the phase table beside the native tools, with the ratio of our installation
# (channel to the start-up check and the final rename) to the sum of theirs.
#
#   cmake --build --preset windows && cmake --build --preset host
#   tests/bench/install_phases.sh [--mib N] [--code] [--keep DIR]
#
# --code makes the resources mostly machine code (Wine's DLLs) with some incompressible
# data, so that the package unpacks to about 2.7 times its size, as the published one does
# (181 MB to 492 MB); the default is all incompressible. --keep keeps the package (and the
# run's files) in DIR for the next run.
# Needs root (network namespaces). Nothing here is a pass/fail check.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

MIB=176
KEEP=""
CODE=""
while (($#)); do
    case $1 in
        --mib) MIB=$2; shift 2 ;;
        --code) CODE=1; shift ;;
        --keep) KEEP=$2; shift 2 ;;
        *) echo "usage: $0 [--mib N] [--code] [--keep DIR]" >&2; exit 2 ;;
    esac
done

REPO=$(pwd)
EXE=$KCS_BUILD_STANDIN/bin/kestrune-codex-setup.exe
NETNS_RUN=$REPO/tools/standin/netns-run
SCENARIO=$REPO/tools/standin/scenarios/demo.json
[[ -f $EXE ]] || { echo "no $EXE (build the windows preset)" >&2; exit 1; }
if why=$(standin_missing); then
    echo "$why" >&2
    exit 1
fi
unshare -rn true 2>/dev/null || { echo "cannot make network namespaces here (needs root)" >&2; exit 1; }

WORK=${KEEP:-$scratch/work}
mkdir -p "$WORK"
# A Wine prefix of this benchmark's own, where no earlier setup left a profile.
export KCS_NETNS_WINEPREFIX=$REPO/build/wineprefix-phases
find "$KCS_NETNS_WINEPREFIX/drive_c/users" -maxdepth 6 -type d \
    \( -name KestruneCodexOrvik -o -name .KestruneCodexOrvik \) -prune -exec rm -rf -- {} + 2>/dev/null || true

# The data directory: the build's, with the channel's package (0.158.0, the version the
# channel recommends) replaced by the large one.
ORIGINAL=$(cd "$STANDIN_DATA" && pwd)
DATA=$WORK/data
NAME=codex-package-x86_64-pc-windows-msvc.tar.gz
PACKAGE=$WORK/$NAME
if [[ ! -f $PACKAGE ]]; then
    tree=$WORK/tree
    rm -rf "$tree"
    mkdir -p "$tree"
    tar -xzf "$ORIGINAL/installers/codex-runtime/0.158.0/$NAME" -C "$tree"
    if [[ -n $CODE ]]; then
        # Wine's DLLs pack about 3.4 to 1: this much code and a little random data come to
        # the published package's size and unpacked size.
        echo "making a package of the stand-in CLI with 420 MiB of code and 48 MiB of data..."
        # (cat ends on a closed pipe once head has enough.)
        (set +o pipefail; cat /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll | head -c $((420 * 1024 * 1024)) |
            split -b $((60 * 1024 * 1024)) -d - "$tree/codex-resources/code-")
        head -c $((48 * 1024 * 1024)) /dev/urandom >"$tree/codex-resources/data.bin"
    else
        echo "making a package of the stand-in CLI with $MIB MiB of resources..."
        for i in $(seq 1 8); do
            head -c $((MIB * 1024 * 1024 / 8)) /dev/urandom >"$tree/codex-resources/data-$i.bin"
        done
    fi
    (cd "$tree" && tar --owner=0 --group=0 --numeric-owner -czf "$PACKAGE.tmp" bin codex-resources codex-path codex-package.json)
    mv -- "$PACKAGE.tmp" "$PACKAGE"
    rm -rf "$tree"
fi
tools/standin/data-with-package "$ORIGINAL" "$DATA" 0.158.0 "$PACKAGE"
SIZE=$(stat -c %s "$PACKAGE")
SHA=$(sha256_of "$PACKAGE")
URL=https://www.kestrune.test/docs/downloads/installers/codex-runtime/0.158.0/$NAME

# Inside the namespace: the native tools on the same package, then the first run.
ROOT_UNIX=$WORK/root
rm -rf "$ROOT_UNIX" "$WORK/native" "$WORK/phases.txt" "$WORK/times.txt"
mkdir -p "$ROOT_UNIX" "$WORK/native"
INSIDE=$WORK/inside.sh
cat >"$INSIDE" <<'EOF'
#!/usr/bin/env bash
set -uo pipefail
work=$1 url=$2 sha=$3 exe=$4
now() { date +%s.%N; }
# The server learns the file's digest on its first request; that is not part of the race.
curl -sS --cacert "$KCS_STANDIN_CA" -r 0-0 -o /dev/null "$url"
t0=$(now)
curl -sS --cacert "$KCS_STANDIN_CA" -o "$work/native/package.tar.gz" "$url"
t1=$(now)
got=$(sha256sum "$work/native/package.tar.gz" | cut -d' ' -f1)
t2=$(now)
mkdir -p "$work/native/tree"
tar -xzf "$work/native/package.tar.gz" -C "$work/native/tree"
t3=$(now)
unpacked=$(du -sb "$work/native/tree" | cut -f1)
[[ $got == "$sha" ]] || echo "curl's copy has another digest" >&2
rm -rf "$work/native"
printf 'curl\t%s\nsha256sum\t%s\ntar\t%s\nunpacked\t%s\n' "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)" \
    "$(echo "$t3 - $t2" | bc -l)" "$unpacked" >"$work/times.txt"
# Wine's start-up in a fresh prefix is not the installation's.
"$KCS_WINE_RUN" cmd /c exit 0 >/dev/null 2>&1
t4=$(now)
printf '2\nsk-kestrune-demo-0101\n\n\n' | "$KCS_WINE_RUN" "$exe" >"$work/wizard.out" 2>&1
echo "wizard exit status $?" >>"$work/wizard.out"
t5=$(now)
printf 'wizard\t%s\n' "$(echo "$t5 - $t4" | bc -l)" >>"$work/times.txt"
EOF
chmod +x "$INSIDE"
echo "first run under Wine..."
KESTRUNE_CODEX_ORVIK_ROOT="Z:${ROOT_UNIX//\//\\}" NO_COLOR=1 KCS_PHASE_REPORT="Z:${WORK//\//\\}\\phases.txt" \
    "$NETNS_RUN" --data "$DATA" --scenario "$SCENARIO" --log "$WORK/standin.log" -- \
    "$INSIDE" "$WORK" "$URL" "$SHA" "$EXE"
if [[ ! -s $WORK/phases.txt ]]; then
    echo "no phase report; the wizard said:" >&2
    tail -n 30 "$WORK/wizard.out" >&2
    exit 1
fi
grep -q "Codex CLI 安装完成并通过运行检查" "$WORK/wizard.out" || echo "note: the installation did not finish (see $WORK/wizard.out)"

"$PYTHON" - "$WORK/phases.txt" "$WORK/times.txt" "$SIZE" <<'PY'
import sys
phases = dict(l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if "\t" in l)
native = dict(l.rstrip("\n").split("\t") for l in open(sys.argv[2]) if "\t" in l)
size = int(sys.argv[3])
f = lambda k, d: float(d.get(k, "nan"))
print(f"package: {size / 1e6:.1f} MB, unpacked {float(native.get('unpacked', 'nan')) / 1e6:.1f} MB")
print(f"{'phase (ours, under Wine)':<34}{'seconds':>9}   {'native tool':<22}{'seconds':>9}")
rows = [
    ("channel", None), ("probe", None), ("transfer", "curl"), ("verify", "sha256sum"),
    ("save", None), ("unpack", "tar"), ("check", None), ("rename", None),
]
labels = {
    "channel": "channel (fetch, signature)", "probe": "route probe", "transfer": "transfer",
    "verify": "verification tail", "save": "flush + move into place", "unpack": "unpack",
    "check": "start-up check", "rename": "install rename",
    "curl": "curl -o", "sha256sum": "sha256sum", "tar": "tar xzf",
}
for ours, theirs in rows:
    t = f"{labels[theirs]:<22}{f(theirs, native):>9.2f}" if theirs else ""
    print(f"{labels[ours]:<34}{f(ours, phases):>9.2f}   {t}")
install = f("install", phases)
theirs = sum(f(k, native) for k in ("curl", "sha256sum", "tar"))
print(f"{'installation (all of the above)':<34}{install:>9.2f}   {'sum':<22}{theirs:>9.2f}")
print(f"ratio ours / theirs: {install / theirs:.2f} (goal <= 1.5)")
print(f"whole wizard run under Wine (start to Codex started): {f('wizard', native):.2f} s")
PY
