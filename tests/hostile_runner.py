"""Runs rgbir-remosaic once in a hostile world and reports what it left.

Run as `python hostile_runner.py SETUP.json`; prints one JSON object: the
command's exit status, its stdout and stderr (hex), and a snapshot of the
world's folder before and after the run. Run inside a private mount
namespace (unshare) it can first mount a small or read-only filesystem on a
folder of the world, which vanishes with the namespace: hence the snapshots
are taken here, not by the test.

The set-up (JSON; names may hold surrogate escapes, which JSON carries):
  world     the folder snapshotted
  mount     null, or {"at", "size", "read_only"}: a tmpfs mounted there
  seed      null, or a folder whose contents are copied into `mount.at` (or
            into `immutable`) before the run, times kept
  immutable null, or a folder made immutable (chattr +i) for the run
  argv, cwd the command and where it runs
  env       variables set for the command
  fsize     null, or RLIMIT_FSIZE in bytes (SIGXFSZ ignored: writes fail)
  memory    null, or RLIMIT_AS in bytes
  signal    null, or a signal sent once `watch` holds `after` temporary files
"""

import hashlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import time


def snapshot(world):
    """Every file and folder under `world`: folders as "dir", files as
    their size, modification time and contents' hash (not of a huge file)."""
    found = {}
    for folder, dirs, files in os.walk(world):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), world)] = "dir"
        for name in files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            digest = "not read"  # a sparse input of gigabytes: its size and time say enough
            if info.st_size <= 2**24:
                with open(path, "rb") as file:
                    digest = hashlib.sha256(file.read()).hexdigest()
            found[os.path.relpath(path, world)] = [info.st_size, info.st_mtime_ns, digest]
    return found


def limits(setup):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        # As from a terminal: a shell without job control starts background
        # jobs with SIGINT ignored, and the command keeps an ignored SIGINT
        # ignored, so a test run from such a job would see no interrupt.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if setup.get("fsize") is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (setup["fsize"], setup["fsize"]))
        if setup.get("memory") is not None:
            resource.setrlimit(resource.RLIMIT_AS, (setup["memory"], setup["memory"]))

    return apply


def temporaries(folder):
    try:
        return sum(1 for entry in os.scandir(folder) if entry.name.endswith(".partial"))
    except OSError:
        return 0


def run(setup):
    mount = setup.get("mount")
    target = mount["at"] if mount else setup.get("immutable")
    if mount:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={mount['size']},mode=0755", "tmpfs", mount["at"]],
                       check=True)
    if setup.get("seed"):
        shutil.copytree(setup["seed"], target, dirs_exist_ok=True)
    if mount and mount["read_only"]:
        subprocess.run(["mount", "-o", "remount,ro", mount["at"]], check=True)
    if setup.get("immutable"):
        subprocess.run(["chattr", "+i", setup["immutable"]], check=True)
    before = snapshot(setup["world"])
    try:
        child = subprocess.Popen(setup["argv"], cwd=setup["cwd"], env={**os.environ, **setup.get("env", {})},
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limits(setup))
        if setup.get("signal") is not None:
            while child.poll() is None and temporaries(setup["watch"]) < setup["after"]:
                time.sleep(0.002)
            if child.poll() is None:
                child.send_signal(setup["signal"])
        out, err = child.communicate(timeout=300)
    finally:
        if setup.get("immutable"):
            subprocess.run(["chattr", "-i", setup["immutable"]], check=True)
    return {"status": child.returncode, "stdout": out.hex(), "stderr": err.hex(),
            "before": before, "after": snapshot(setup["world"])}


if __name__ == "__main__":
    with open(sys.argv[1]) as file:
        setup = json.load(file)
    print(json.dumps(run(setup)))
