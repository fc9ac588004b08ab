#!/usr/bin/env bash
# A first run killed (SIGKILL of its Wine process) during the download, the unpacking,
# right after the runtime took its name, and during the save; each time a second run on
# the same data root completes, continues the download from the byte the killed run had
# kept (or downloads nothing when the package was whole), and leaves no staging
# directory, partial file or temporary file. tests/install/kill-trials runs every point.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/install/kill_lib.sh

kill_setup

went_as_it_must() { [[ -z $TRIAL_PROBLEMS ]] || fail "$TRIAL_PROBLEMS"; }

for point in download:30 unpack-half renamed config; do
    kill_trial "$point"
    echo "# $TRIAL"
    check "killed at $point: the second run completes from what was kept" went_as_it_must
done
tap_end
