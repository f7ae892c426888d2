# Sourced by scripts/setup.sh: the project and its extras, installed into
# .venv. Needs ROOT, VENV and EXTRAS.

# pip rebuilds a local project on every install; skip it when the sources
# and the extra are those of the last install into this .venv. Folders that
# go into no wheel (tests, scripts, ...) do not count.
STAMP="$VENV/.project-installed"
source_hash() {
  "$VENV/bin/python" -I - "$ROOT" <<'PYEOF'
import hashlib, os, subprocess, sys
root = sys.argv[1]
skip = {".git", ".venv", ".python", "build", "out", "__pycache__", ".pytest_cache", ".hypothesis", ".mypy_cache"}
try:
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode().split("\0")
except (OSError, subprocess.CalledProcessError):
    listed = [os.path.relpath(os.path.join(d, f), root) for d, dirs, files in os.walk(root)
              for f in files if not dirs.__setitem__(slice(None), [x for x in dirs if x not in skip])]
not_built = ("tests/", "scripts/", "benchmarks/", "examples/", "docs/", ".ci/")
digest = hashlib.sha256()
for name in sorted(n for n in listed if n and not n.startswith(not_built)):
    path = os.path.join(root, name)
    if os.path.isfile(path):
        digest.update(name.encode() + b"\0")
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
print(digest.hexdigest())
PYEOF
}

install_project() {
  local hash installed_hash='' installed_extras='' missing_extras=() wanted_extras=() e name
  hash=$(source_hash)
  if [ -f "$STAMP" ]; then { read -r installed_hash; read -r installed_extras; } <"$STAMP" || true; fi
  IFS=, read -r -a wanted_extras <<<"$EXTRAS"
  for e in "${wanted_extras[@]}"; do
    [[ " $installed_extras " == *" $e "* ]] || missing_extras+=("$e")
  done
  if [ "$hash" = "$installed_hash" ] && [ "${#missing_extras[@]}" -eq 0 ]; then
    say "the project in .venv is up to date (sources unchanged)"
  elif [ "$hash" = "$installed_hash" ]; then
    # Same build, another extra: only its requirements are missing.
    name=$("$VENV/bin/python" -I -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb"))["project"]["name"])' \
      "$ROOT/pyproject.toml")
    say "installing the requirements of extra [$EXTRAS] into .venv"
    "$VENV/bin/python" -m pip install -q "$name[$EXTRAS]"
    printf '%s\n%s\n' "$hash" "$installed_extras ${missing_extras[*]}" >"$STAMP"
  else
    say "building and installing the project with extra [$EXTRAS] into .venv"
    rm -f "$STAMP"
    "$VENV/bin/python" -m pip install -q "$ROOT[$EXTRAS]"
    printf '%s\n%s\n' "$hash" "${wanted_extras[*]}" >"$STAMP"
  fi
}
