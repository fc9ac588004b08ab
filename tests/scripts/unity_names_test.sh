#!/usr/bin/env bash
# scripts/unity-names: the file-local names two sources of one program share, which a
# batched build would put into one translation unit. The project's own tree has none.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

work=$(mktemp -d)
tap_at_exit 'rm -rf -- "$work"'

tree_has_no_clash() {
    local out
    out=$(scripts/unity-names 2>&1)
    expect_eq "exit status" "$?" 0
    expect_eq "names listed" "$out" ""
}

# pair NAME A B WANT: files a.cpp and b.cpp of one group with the texts A and B; WANT is
# the line the script prints for them ("" when they may share a batch).
pair() {
    local dir=$work/$1 out status want=$4
    mkdir -p "$dir"
    printf '%s\n' "$2" >"$dir/a.cpp"
    printf '%s\n' "$3" >"$dir/b.cpp"
    out=$(cd "$dir" && "$KCS_REPO/scripts/unity-names" --files a.cpp b.cpp 2>&1)
    status=$?
    expect_eq "$1: listed" "$out" "$want"
    expect_eq "$1: exit status" "$status" "$([[ -n $want ]] && echo 1 || echo 0)"
}

pairs() {
    # Clashes.
    pair anon-functions 'namespace { int busy() { return 1; } }' \
        'namespace {
std::string busy(int code) { return "x"; }
}  // namespace' 'files: busy in a.cpp, b.cpp'
    pair anon-constants 'namespace {
const InputRecord kDown = keyDown(40), kEnter = keyDown(13);
}' 'namespace { constexpr uint16_t kUp = 38, kEnter = 13; }' 'files: kEnter in a.cpp, b.cpp'
    pair statics 'static bool done(int x) { return x > 0; }' 'namespace n { static int done = 2; }' \
        'files: done in a.cpp, b.cpp'
    pair const-variable 'const std::string kPath = "/a";' 'namespace n { constexpr const char* kPath = "b"; }' \
        'files: kPath in a.cpp, b.cpp'
    pair types 'namespace { struct Console { int x; }; }' 'namespace { class Console final : public Base {}; }' \
        'files: Console in a.cpp, b.cpp'
    pair other-using 'namespace { using testpkg::native; }' 'namespace { using testing_support::native; }' \
        'files: native in a.cpp, b.cpp'
    pair using-and-own 'namespace { using testing_support::isDir; }' \
        'namespace { bool isDir(const std::string& p) { return true; } }' 'files: isDir in a.cpp, b.cpp'
    pair other-alias 'namespace { namespace http = edgeclient::http; }' 'namespace { namespace http = toolauth::http; }' \
        'files: http in a.cpp, b.cpp'
    pair template 'namespace { template <typename T> T twice(T v) { return v + v; } }' \
        'namespace { int twice(int v) { return 2 * v; } }' 'files: twice in a.cpp, b.cpp'
    # Allowed.
    pair same-alias 'namespace { namespace fs = std::filesystem; using Clock = std::chrono::steady_clock; }' \
        'namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
}' ''
    pair same-using 'namespace { using testing_support::keyDown; }' 'namespace { using testing_support::keyDown; }' ''
    pair shared-names 'namespace app { int run() { return 0; } }' 'namespace app { int run(); int go() { return run(); } }' ''
    pair members-and-locals 'namespace { struct A { int size() const { return 1; } }; }' \
        'namespace { void f() { int size = 2; (void)size; } }' ''
    pair const-return 'namespace app { const Shell& systemShell() { return s; } }' \
        'namespace app { const Shell& systemShell() { static Shell s; return s; } }' ''
    pair tests 'namespace { TEST(Menu, Keys) { int x = 1; } }' 'namespace { TEST(Menu, Mouse) { int x = 2; } }' ''
    pair text-is-no-code 'namespace {
const char* kA = "x; int hidden; y";  // ; int hidden2;
char kB = '"'"'{'"'"';
}' 'namespace { int hidden() { return 0; } /* namespace { int hidden2(); } */ int hidden2(); }' ''
}

check "the project's programs have no file-local name twice" tree_has_no_clash
check "clashes are listed, aliases and using-declarations of one thing are not" pairs
tap_end
