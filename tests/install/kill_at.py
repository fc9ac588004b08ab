#!/usr/bin/env python3
# Waits until an installation running in ROOT reaches POINT, then kills PID at once
# (SIGKILL: no clean-up of any kind). Prints "hit" or, when the process ended first,
# "missed".
#
#   kill_at.py PID ROOT POINT PACKAGE-SIZE
#
# POINT: download:PERCENT (the package's partial file holds that share), complete (the
# partial file holds all of it), unpack (a staging directory exists), unpack-half and
# unpacked (the package's largest file half or wholly written there), renamed (the
# runtime has its final name), runner, config, profile, launcher (the save has written
# the runner copy, config.toml, the profile or the launcher).
import glob, os, signal, sys, time

pid, root, point, size = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
MIB = 1 << 20


def largest(pattern):
    best = -1
    for p in glob.glob(os.path.join(root, pattern)):
        try:
            best = max(best, os.path.getsize(p))
        except OSError:
            pass
    return best


def reached():
    if point.startswith("download:"):
        share = float(point.split(":", 1)[1]) / 100
        return largest("downloads/*/.kestrune-installer-*-%d.partial" % size) >= share * size
    if point == "complete":
        return largest("downloads/*/.kestrune-installer-*-%d.partial" % size) >= size
    if point == "unpack":
        return any(os.path.isdir(p) for p in glob.glob(os.path.join(root, "runtimes/.install-*")))
    if point == "unpack-half":
        return largest("runtimes/.install-*/codex-resources/padding.bin") >= (size - 4 * MIB) // 2
    if point == "unpacked":
        return largest("runtimes/.install-*/codex-resources/padding.bin") >= size - 4 * MIB
    if point == "renamed":
        return any(not os.path.basename(p).startswith(".") for p in glob.glob(os.path.join(root, "runtimes/*")))
    if point == "runner":
        return bool(glob.glob(os.path.join(root, "programs/*")))
    if point == "config":
        return os.path.exists(os.path.join(root, "codex-home/config.toml"))
    if point == "profile":
        return bool(glob.glob(os.path.join(root, "profiles/*.json")))
    if point == "launcher":
        return bool(glob.glob(os.path.join(root, "launchers/*")))
    raise SystemExit("unknown point " + point)


deadline = time.monotonic() + 180
while time.monotonic() < deadline:
    try:
        with open("/proc/%d/stat" % pid) as f:
            ended = f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        ended = True
    if ended:
        print("missed")
        sys.exit(0)
    if reached():
        os.kill(pid, signal.SIGKILL)
        print("hit")
        sys.exit(0)
    time.sleep(0.002)
print("missed")
