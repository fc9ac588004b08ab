#!/usr/bin/env bash
# A full disk during the three steps that write much: the package download, the unpacking
# and the save of Codex's configuration. The data root lies on a drive of its own, X: (a
# small tmpfs mounted in a mount namespace of the suite's own and mapped into the suite's
# Wine prefix), and a file of the suite's fills it so that the disk runs out during the
# step. Each step must end with a Chinese message that names X: and the space the step
# needs, leave nothing half written (no staging directory, no temporary file, no partial
# download but the package's own resumable one), keep the user's config.toml byte for
# byte; and once the file is gone, the next run must complete, the download continuing
# from the bytes kept.
#
# Prints the table (phase, run, free space before it, outcome, bytes fetched / package
# size, requests that continued the file, files left, message).
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/install/lib.sh

VERSION=0.162.0
PACKAGE_BYTES=$((8 * 1000 * 1000))
DISK=96m
PAGE=4096

# In the namespace: the disk, then the runs one after the other, each a Wine start of its
# own; between them the filling file is made or removed and what the runs left is noted.
# Prints the step tool's lines and "fact" lines: fact<TAB>run<TAB>name<TAB>value.
if [[ ${1-} == --inside ]]; then
    mnt=$2 data=$3 users_config=$4
    mount -t tmpfs -o "size=$DISK" kcs-disk-full "$mnt" || exit 3
    # The prefix made (on the first use) before its drive is mapped.
    "$WINE_RUN" cmd /c exit 0 || exit 3
    drive=$WINEPREFIX/dosdevices/x:
    ln -sfn "$mnt" "$drive" || exit 3
    wineserver=/usr/lib/wine/wineserver64
    [[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)
    tap_at_exit 'rm -f -- "$drive"'
    # The prefix's server ends here, so that nothing outside the namespace meets it.
    [[ -n $wineserver ]] && tap_at_exit '"$wineserver" -w'

    fact() { printf 'fact\t%s\t%s\t%s\n' "$1" "$2" "$3"; }
    # fill RUN FREE: the disk keeps FREE bytes (whole pages) and no more.
    fill() {
        rm -f -- "$mnt/filler"
        local avail=$(($(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt")))
        ((avail > $2)) && fallocate -l $((avail - $2)) "$mnt/filler"
        fact "$1" free "$(($(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt")))"
    }
    unfill() {
        rm -f -- "$mnt/filler"
        fact "$1" free "$(($(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt")))"
    }
    step() {
        printf '%s\t%s\t-\n' "$1" "$2" |
            "$WINE_RUN" "$STEP" --port "$HTTPS_PORT" --control "${CONTROL##*:}" --data "$data" --work 'X:\' \
                --scenario "{\"channel\":{\"version\":\"$VERSION\"}}" --short
    }
    pages() { echo $(((($1) + PAGE - 1) / PAGE * PAGE)); }
    partial_size() { find "$mnt/$1/downloads" -name '*.partial' -printf '%s\n' 2>/dev/null | head -n 1; }
    config_sum() { sha256sum "$mnt/save/codex-home/config.toml" 2>/dev/null | cut -d' ' -f1; }

    # The download: room for half the package.
    fill download-full $(pages $((SIZE / 2)))
    step download-full@download package
    fact download-full held "$(partial_size download)"
    unfill download-again
    step download-again@download package

    # The unpacking: room for the package and half its content.
    fill unpack-full $(pages $((SIZE + UNPACKED / 2)))
    step unpack-full@unpack package
    unfill unpack-again
    step unpack-again@unpack package

    # The save: a runtime installed on a disk with room; then the user's own config.toml,
    # and room for half the runner copy (the save's first and largest file); then for the
    # runner copy, the backup of config.toml and the new line file, but only for half of
    # the new config.toml.
    unfill save-install
    step save-install@save package
    mkdir -p "$mnt/save/codex-home" && cp -- "$users_config" "$mnt/save/codex-home/config.toml"
    fill save-runner $(pages $(($(stat -c %s "$STEP") / 2)))
    step save-runner@save save
    fact save-runner config-after "$(config_sum)"
    fact save-full config "$(config_sum)"
    config_bytes=$(stat -c %s "$users_config")
    fill save-full $(($(pages "$(stat -c %s "$STEP")") + $(pages "$config_bytes") + PAGE + $(pages $((config_bytes / 2)))))
    step save-full@save save
    fact save-full config-after "$(config_sum)"
    fact save-full line "$([[ -e $mnt/save/codex-home/kestrune-custom.config.toml ]] && echo present || echo absent)"
    unfill save-again
    step save-again@save save
    fact save-again config-after "$(config_sum)"
    fact save-again config-bytes "$(stat -c %s "$mnt/save/codex-home/config.toml" 2>/dev/null)"
    exit 0
fi

need_step_tool
if ! unshare --mount true 2>/dev/null; then
    tap_skip "disk full" "cannot make mount namespaces here (needs root)"
    tap_end
fi
export WINEPREFIX=$KCS_REPO/build/wineprefix-diskfull

DATA=$scratch/data
make_data "$DATA" "$VERSION" "$PACKAGE_BYTES"
STANDIN_DATA=$DATA start_server
# What unpacking writes: the files of the package.
UNPACKED=$("$PYTHON" -c 'import sys, tarfile; print(sum(m.size for m in tarfile.open(sys.argv[1]).getmembers() if m.isreg()))' "$PACKAGE")
# A user's own config.toml, saved by Notepad (byte-order mark, CRLF, comments), with many
# tools configured: some 20 kB, so that the room left for it is counted in several pages.
users_config=$scratch/users-config.toml
"$PYTHON" - "$users_config" <<'EOF'
import sys
lines = ["\ufeff# 我的设置", 'model = "o3"', 'profile = "work"']
for i in range(300):
    lines += ["", "# 文档工具 %03d" % i, "[mcp_servers.docs-%03d]" % i, 'command = "npx"', 'args = ["-y", "docs-mcp-%03d"]' % i]
open(sys.argv[1], "w", encoding="utf-8", newline="\r\n").write("\n".join(lines) + "\n")
EOF
users_sum=$(sha256_of "$users_config")

mnt=$scratch/disk
mkdir -p "$mnt"
export WINE_RUN STEP HTTPS_PORT CONTROL SIZE UNPACKED VERSION PAGE DISK
step_out=$scratch/out.tsv
started=$SECONDS
unshare --mount --propagation private bash "$0" --inside "$mnt" "$(winpath "$DATA")" "$users_config" \
    >"$step_out" 2>"$scratch/inside.err"
status=$?
echo "# $((SECONDS - started)) s in the namespace, exit status $status; package $SIZE bytes, $UNPACKED unpacked"

row_of() { awk -F'\t' -v id="$1" '$1 == "row" && $2 == id' "$step_out"; }
field_of() { row_of "$1" | cut -f"$2"; }
fact_of() { awk -F'\t' -v r="$1" -v n="$2" '$1 == "fact" && $2 == r && $3 == n { print $4 }' "$step_out"; }

# The table, for the eye.
{
    printf '# %-8s %-14s %10s  %-8s %-20s %-7s %s | %s\n' phase run "free" outcome "bytes/size" resumed "files left" message
    for run in download-full download-again unpack-full unpack-again save-install save-runner save-full save-again; do
        line=$(row_of "$run@${run%%-*}")
        IFS=$'\t' read -r _ _ _ outcome message bytes _ resumed size files <<<"$line"
        free=$(fact_of "$run" free)
        printf '# %-8s %-14s %10s  %-8s %-20s %-7s %s | %s\n' "${run%%-*}" "${run#*-}" "${free:--}" "${outcome:-?}" \
            "${bytes:-?}/${size:-?}" "${resumed:-?}" "${files:-?}" "${message:-$(tail -n 2 "$scratch/inside.err" | tr '\n' ' ')}"
    done
} | tee "$scratch/table.txt"

# The size as the messages give it: decimal units, one decimal, rounded up.
size_text() {
    "$PYTHON" - "$1" <<'EOF'
import math, sys
n = int(sys.argv[1])
if n < 1000:
    print("%d 字节" % n)
else:
    units, v, u = ["KB", "MB", "GB", "TB"], n / 1000, 0
    while v >= 1000 and u + 1 < len(units):
        v, u = v / 1000, u + 1
    print("%.1f %s" % (math.ceil(v * 10) / 10, units[u]))
EOF
}
space_sentence() {
    local size
    size=$(size_text "$1")
    [[ $size == *字节 ]] || size+=" "
    printf '磁盘空间不足（系统错误 112），X: 盘需要 %s可用空间' "$size"
}

# A row that ran out: the message in full, and nothing left but what is allowed.
ran_out() {
    local id=$1 want=$2 allowed=$3 line outcome message files f
    line=$(row_of "$id")
    [[ -n $line ]] || { fail "no result line for $id (exit status $status): $(tail -n 5 "$scratch/inside.err")"; return; }
    IFS=$'\t' read -r _ _ _ outcome message _ _ _ _ files <<<"$line"
    expect_eq "outcome of $id" "$outcome" message
    expect_eq "message of $id" "$message" "$want"
    if [[ $files != - ]]; then
        IFS=',' read -r -a left <<<"$files"
        for f in "${left[@]}"; do
            [[ $f =~ $allowed ]] || fail "left behind by $id: $f"
        done
    fi
}

# A later run on the same data root: it completes, and nothing is left half written.
completes() {
    local id=$1 line outcome files f
    line=$(row_of "$id")
    [[ -n $line ]] || { fail "no result line for $id (exit status $status): $(tail -n 5 "$scratch/inside.err")"; return; }
    IFS=$'\t' read -r _ _ _ outcome _ _ _ _ _ files <<<"$line"
    expect_eq "outcome of $id ($(field_of "$id" 5))" "$outcome" ok
    IFS=',' read -r -a left <<<"$files"
    for f in "${left[@]}"; do
        [[ ! $f =~ (^|/)\.(install-|kestrune-write-|write-|kestrune-installer-) ]] || fail "left behind by $id: $f"
    done
}

download_runs_out() {
    local held
    held=$(fact_of download-full held)
    [[ $held =~ ^[0-9]+$ ]] && ((held > 0 && held < SIZE)) || { fail "no partial download was kept (${held:-none})"; return; }
    ran_out download-full@download \
        "安装包下载或校验失败: $(space_sentence $((SIZE - held)))" \
        '^downloads/[^/]+/\.kestrune-installer-[0-9a-f]{64}-[0-9]+\.(partial|versions)$'
    [[ $(field_of download-full@download 10) == *.partial* ]] || fail "the partial download is not among the files left"
}

download_resumes() {
    local held bytes resumed
    held=$(fact_of download-full held)
    completes download-again@download
    bytes=$(field_of download-again@download 6)
    resumed=$(field_of download-again@download 8)
    ((resumed >= 1)) || fail "the next run did not continue the kept $held bytes"
    # The rest of the package, once: what was kept is not fetched again.
    ((bytes == SIZE - held)) || fail "the next run fetched $bytes bytes; the $held kept leave $((SIZE - held))"
}

unpack_runs_out() {
    ran_out unpack-full@unpack "无法解压完整安装包：$(space_sentence "$UNPACKED")" '^$'
}

unpack_completes() {
    completes unpack-again@unpack
    expect_eq "bytes fetched by the next run (the package kept is whole)" "$(field_of unpack-again@unpack 6)" 0
}

runner_runs_out() {
    local line message sentence
    line=$(row_of save-runner@save)
    message=$(cut -f5 <<<"$line")
    sentence="：$(space_sentence "$(stat -c %s "$STEP")")"
    # The copy's folder is named after this build's version and digest.
    [[ $message == '无法保存 X:\save\programs\'*'\kestrune-codex-setup.exe'"$sentence" ]] ||
        fail "message of save-runner@save: got '$message', expected 无法保存 X:\\save\\programs\\…\\kestrune-codex-setup.exe$sentence"
    ran_out save-runner@save "$message" '^codex-home/config\.toml$'
    expect_eq "the user's config.toml after the failed save" "$(fact_of save-runner config-after)" "$users_sum"
}

save_runs_out() {
    local bytes
    bytes=$(fact_of save-again config-bytes)
    [[ -n $bytes ]] || { fail "the later save wrote no config.toml"; return; }
    ran_out save-full@save \
        "配置保存失败；已尝试回滚，原文件备份位于 kestrune-backups。$(space_sentence "$bytes")" \
        '^(programs/[^/]+/kestrune-codex-setup\.exe|codex-home/config\.toml|codex-home/kestrune-backups/[0-9.-]+/config\.toml)$'
    expect_eq "the user's config.toml before the save" "$(fact_of save-full config)" "$users_sum"
    expect_eq "the user's config.toml after the failed save" "$(fact_of save-full config-after)" "$users_sum"
    expect_eq "the line file after the failed save" "$(fact_of save-full line)" absent
}

save_completes() {
    completes save-again@save
    [[ $(fact_of save-again config-after) != "$users_sum" ]] || fail "the later save left config.toml as it was"
}

check "download: the disk runs out: the message names X: and the rest of the package, the partial download stays" \
    download_runs_out
check "download: once there is room, the next run continues the kept bytes and completes" download_resumes
check "unpack: the disk runs out: the message names X: and the package's content, no staging directory stays" \
    unpack_runs_out
check "unpack: once there is room, the next run unpacks the kept package and completes" unpack_completes
check "save: the disk runs out during the runner copy: the message names the file, X: and its size" runner_runs_out
check "save: the disk runs out: the message names X: and the new config.toml, the user's file is unchanged" \
    save_runs_out
check "save: once there is room, the next save completes" save_completes
tap_end
