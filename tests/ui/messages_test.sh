#!/usr/bin/env bash
# Every text the program shows on the sign-in, key check, configuration and launch paths
# (and the wizard's own screens) is Chinese: the messages are listed from the sources by
# tools/messages/list-messages, and any English word in them other than a name, a path or
# a code fails. The install and download messages (src/runtime/download*,
# src/runtime/install*) and the download and gateway code of edgeclient, whose English
# sentences the wizard wraps, are not listed here; nor are the host-only *_posix files,
# which no Windows build compiles.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. tests/lib/tap.sh

LIST=tools/messages/list-messages
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

mapfile -t FILES < <(find src/base src/ui src/toolauth src/configwriter src/runtime src/launch src/setup src/toolreturn \
    -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_posix.cpp' ! -name 'download*' ! -name 'install*' | sort)

# Texts that never reach the screen, each with where it goes instead.
ALLOWED=(
    # the clipboard's failure as the copy command reports it; the panel shows 复制失败
    $'src/toolauth/copy_panel.cpp:[0-9]+\tclipboard unavailable\t'
)

case_listing_finds_messages() {
    local listed
    listed=$("$PYTHON" "$LIST" "${FILES[@]}") || { fail "the lister failed"; return 1; }
    # A few messages from each path, so that a listing that misses a kind of call or a
    # folder cannot pass for a clean one.
    local want
    for want in \
        $'src/base/canceled.cpp:[0-9]+\t已取消，未完成本次配置$' \
        $'src/toolauth/auth.cpp:[0-9]+\t授权已过期或已使用，请重新发起$' \
        $'src/launch/profile.cpp:[0-9]+\t找不到这条线路的配置，请重新运行配置向导$' \
        $'src/ui/input.h:[0-9]+\t已忽略粘贴内容中的换行后部分$' \
        $'src/toolauth/keys.cpp:[0-9]+\tKey 列表$' \
        $'src/toolauth/copy_panel.cpp:[0-9]+\tclipboard unavailable$'; do
        grep -qE -- "$want" <<<"$listed" || fail "not listed: $want"
    done
    local n
    n=$(grep -c . <<<"$listed")
    ((n > 200)) || fail "only $n messages listed"
}
check "the listing holds the messages of every path, English ones too" case_listing_finds_messages

case_no_english() {
    local found allowed
    found=$("$PYTHON" "$LIST" --english "${FILES[@]}")
    for allowed in "${ALLOWED[@]}"; do
        found=$(grep -vE -- "^$allowed" <<<"$found")
    done
    [[ -z $found ]] || fail "messages with English words:" "$found"
}
check "no message of the sign-in, key check, configuration and launch paths holds an English word" case_no_english

# The judge itself, on a small source of its own: what it must flag and what it must not.
case_judge() {
    local src=$TAP_DIR/sample.cpp
    cat >"$src" <<'EOF'
base::Status a() { return base::fail("key list is broken"); }
base::Status b() { return base::fail(base::Error::wrap("找不到 %w", cause)); }
void c(const UI& ui) { ui.status("ok", "done"); }
void d(const UI& ui) { ui.status("warn", "已保存 C:\\Users\\dev\\config.toml"); }
base::Error e() { return base::Error::make(std::string("bad answer: ") + code); }
constexpr std::string_view kF = "请在 Kestrune App 中确认，按 Esc 返回";
constexpr std::string_view kG = "Key 为空";
std::string h() { return "Accept: application/json"; }
// base::fail("commented out");
base::Status i() { return base::fail("Windows 错误 0x80070005：ERROR_ACCESS_DENIED"); }
base::Status j() { return base::fail(R"(raw text)"); }
base::Status k() { return step(hook, "save", path); }
EOF
    local got
    got=$("$PYTHON" "$LIST" --english "$src" | cut -f1 | sed 's/.*://')
    expect_eq "lines flagged" "$(echo $got)" "1 3 5 11"
}
check "the judge flags English in errors and output, not names, paths, codes, kinds or other calls" case_judge

tap_end
