#!/usr/bin/env bash
# scripts/layering: includes of a folder's headers from a library that does not build on
# that folder's library. The project's own tree has none.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/lib/tap.sh

work=$(mktemp -d)
tap_at_exit 'rm -rf -- "$work"'

tree_has_no_arrow_back() {
    local out
    out=$(scripts/layering 2>&1)
    expect_eq "exit status" "$?" 0
    expect_eq "includes listed" "$out" ""
}

# lib NAME DEPS: src/NAME/CMakeLists.txt, its library naming DEPS.
lib() {
    mkdir -p "$work/tree/src/$1"
    printf 'add_library(kcs_%s STATIC a.cpp)\ntarget_link_libraries(kcs_%s PUBLIC\n  %s\n  kcs::headers)\n' \
        "$1" "$1" "$2" >"$work/tree/src/$1/CMakeLists.txt"
}

# run_tree FILE=TEXT...: the listing for a tree of four libraries, low <- mid <- top and
# low <- side, whose sources hold the lines given (FILE below src/).
run_tree() {
    rm -rf "$work/tree"
    lib low ""
    lib mid kcs_low
    # Comments in a CMake file name nothing.
    lib top "kcs_mid # not kcs_side"
    lib side kcs_low
    local line
    for line in "$@"; do
        mkdir -p "$(dirname "$work/tree/src/${line%%=*}")"
        printf '%s\n' "${line#*=}" >>"$work/tree/src/${line%%=*}"
    done
    scripts/layering "$work/tree" 2>&1
}

cases() {
    local out
    # Allowed: its own folder, a library named directly, one reached through another,
    # includes that name no folder of src/, and text that is no include.
    out=$(run_tree 'top/a.cpp=#include "top/a.h"' 'top/a.cpp=#include "mid/m.h"' 'top/a.cpp=#include "low/l.h"' \
        'top/a.h=  #  include "low/l.h"' 'mid/a.cpp=#include "kcs_version.h"' 'mid/a.cpp=#include <gtest/gtest.h>' \
        'low/a.cpp=// #include "top/a.h"' 'low/a.cpp=const char* k = "#include \"top/a.h\"";')
    expect_eq "allowed: exit status" "$?" 0
    expect_eq "allowed: listed" "$out" ""

    # Arrows back, and sideways between libraries that do not build on each other; a
    # dependency named only in a comment does not count.
    out=$(run_tree 'low/a.cpp=#include "low/l.h"' 'low/a.cpp=#include "mid/m.h"' 'low/sub/b.h=#include "top/t.h"' \
        'mid/a.cpp=#include "side/s.h"' 'top/a.cpp=#include "side/s.h"')
    expect_eq "backwards: exit status" "$?" 1
    expect_eq "backwards: listed" "$out" "src/low/a.cpp:2: mid/ is not among what kcs_low builds on
src/low/sub/b.h:1: top/ is not among what kcs_low builds on
src/mid/a.cpp:1: side/ is not among what kcs_mid builds on
src/top/a.cpp:1: side/ is not among what kcs_top builds on"
}

check "no library includes a header of one it does not build on" tree_has_no_arrow_back
check "includes along the libraries' dependencies pass, others are listed with file and line" cases
tap_end
