"""Runs rgbir-remosaic once in a hostile world and reports what it left.

Run as `python hostile_runner.py SPEC.json`; prints one JSON object: the
command's exit status, its stdout and stderr (hex), and a snapshot of the
world's folder before and after the run. Run inside a private mount
namespace (unshare) it can first mount a small or read-only filesystem on a
folder of the world, which vanishes with the namespace: hence the snapshots
are taken here, not by the test.

The spec (JSON; names may hold surrogate escapes, which JSON carries):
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


def limits(spec):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        # As from a terminal: a shell without job control starts background
        # jobs with SIGINT ignored, and the command keeps an ignored SIGINT
        # ignored, so a test run from such a job would see no interrupt.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if spec.get("fsize") is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (spec["fsize"], spec["fsize"]))
        if spec.get("memory") is not None:
            resource.setrlimit(resource.RLIMIT_AS, (spec["memory"], spec["memory"]))

    return apply


def temporaries(folder):
    try:
        return sum(1 for entry in os.scandir(folder) if entry.name.endswith(".partial"))
    except OSError:
        return 0


def run(spec):
    mount = spec.get("mount")
    target = mount["at"] if mount else spec.get("immutable")
    if mount:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={mount['size']},mode=0755", "tmpfs", mount["at"]],
                       check=True)
    if spec.get("seed"):
        shutil.copytree(spec["seed"], target, dirs_exist_ok=True)
    if mount and mount["read_only"]:
        subprocess.run(["mount", "-o", "remount,ro", mount["at"]], check=True)
    if spec.get("immutable"):
        subprocess.run(["chattr", "+i", spec["immutable"]], check=True)
    before = snapshot(spec["world"])
    try:
        child = subprocess.Popen(spec["argv"], cwd=spec["cwd"], env={**os.environ, **spec.get("env", {})},
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limits(spec))
        if spec.get("signal") is not None:
            while child.poll() is None and temporaries(spec["watch"]) < spec["after"]:
                time.sleep(0.002)
            if child.poll() is None:
                child.send_signal(spec["signal"])
        out, err = child.communicate(timeout=300)
    finally:
        if spec.get("immutable"):
            subprocess.run(["chattr", "-i", spec["immutable"]], check=True)
    return {"status": child.returncode, "stdout": out.hex(), "stderr": err.hex(),
            "before": before, "after": snapshot(spec["world"])}


if __name__ == "__main__":
    with open(sys.argv[1]) as file:
        spec = json.load(file)
    print(json.dumps(run(spec)))
