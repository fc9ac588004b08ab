# Shared by the installation suites (sourced, not run): the stand-in helpers, the step tool
# and a data directory of the suite's own with a large channel package.

. "$(dirname -- "${BASH_SOURCE[0]}")/../standin/lib.sh"

STEP=$KCS_BUILD_WINDOWS/tools/install_step.exe
WINE_RUN=$KCS_WINE_RUN
[[ $WINE_RUN == /* ]] || WINE_RUN=$KCS_REPO/$WINE_RUN
PACKAGE_NAME=codex-package-x86_64-pc-windows-msvc.tar.gz
MIB=1048576

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The suite's prerequisites; ends the suite when one is missing.
need_step_tool() {
    local why
    if why=$(standin_missing); then
        tap_missing "stand-in service" "$why"
        tap_end
    fi
    [[ -f $STEP ]] || { tap_missing "install step tool" "$STEP (build the windows preset)"; tap_end; }
}

# make_data DIR VERSION BYTES: a data directory for the stand-in at DIR: the build's (linked,
# not copied), plus a channel package for VERSION of about BYTES, the stand-in CLI that
# reports VERSION with incompressible padding beside it. Sets PACKAGE (its path) and SIZE.
make_data() {
    local dir=$1 version=$2 bytes=$3 original base f
    original=$(cd "$STANDIN_DATA" && pwd)
    mkdir -p "$dir/installers/codex-runtime/$version"
    for f in "$original"/*; do
        [[ $(basename "$f") == installers ]] || ln -sfn "$f" "$dir/"
    done
    for f in "$original"/installers/codex-runtime/*; do ln -sfn "$f" "$dir/installers/codex-runtime/"; done
    base=$(json_get "$(cat "$original/standin.json")" channel_version)
    PACKAGE=$dir/installers/codex-runtime/$version/$PACKAGE_NAME
    "$PYTHON" - "$original/installers/codex-runtime/$base/$PACKAGE_NAME" "$PACKAGE" "$version" "$bytes" <<'EOF' ||
import io, os, sys, tarfile
src, dst, version, total = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with tarfile.open(src, "r:gz") as a, tarfile.open(dst, "w:gz", compresslevel=1) as b:
    for m in a.getmembers():
        if m.name.endswith("fake-codex.ini"):
            continue
        b.addfile(m, a.extractfile(m) if m.isfile() else None)
    def add(name, data):
        m = tarfile.TarInfo(name)
        m.size = len(data)
        m.mode = 0o644
        b.addfile(m, io.BytesIO(data))
    add("bin/fake-codex.ini", ("version=%s\n" % version).encode())
    pad = max(0, total - os.path.getsize(src) - 64 * 1024)
    add("codex-resources/padding.bin", os.urandom(pad))
EOF
        tap_bail "could not make the $bytes-byte package"
    SIZE=$(stat -c %s "$PACKAGE")
}
