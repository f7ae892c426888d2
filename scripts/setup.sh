#!/usr/bin/env bash
# Sets up what the project's commands need on a Debian machine, then builds
# and installs the project into .venv. Run by demo.sh, test.sh and bench.sh;
# safe to run again: it installs and builds only what is missing or changed.
#
# CPython 3.13 (with its headers and venv): the first that works of $PYTHON,
# python3.13 on PATH, pyenv's 3.13.x, /usr/bin/python3.13 and the project's
# own build in .python/3.13. With none: Debian's packages where the machine's
# suite has them (Debian 13); on Debian 12, whose suite has no 3.13, a build
# of Debian's own python3.13 source into .python/3.13, with Debian 12's
# compilers and libraries, so that nothing outside the suite is installed.
# Tools come from the machine's own suite, and only those that are missing.
#
# Environment:
#   PYTHON          the interpreter to use (must be CPython 3.13)
#   PROJECT_EXTRAS  the pip extra to install with the project (default: test)
#   SETUP_TOOLS     tools to provide, among: cxx (g++, make) cmake gtest
#                   clang (with its fuzzer and sanitizer runtimes); default all
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
EXTRAS="${PROJECT_EXTRAS:-test}"
TOOLS="${SETUP_TOOLS:-cxx cmake gtest clang}"
OWN_PREFIX="$ROOT/.python/3.13"
OWN_MARKER="$OWN_PREFIX/.built-from"
LOGS="$ROOT/build/setup"
mkdir -p "$LOGS"

say() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Runs a command with its output in a log file, and shows that output when
# the command fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 80 "$log" >&2
    printf 'setup: failed: %s (whole output: %s)\n' "$*" "$log" >&2
    return 1
  fi
}

CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

apt_updated=0
# Installs packages from the machine's own suite without upgrading what is
# installed: a new package built from the same source as an installed one
# (libc6-dev beside libc6, zlib1g-dev beside zlib1g) is taken at the
# installed one's version, where apt would otherwise take the suite's newest
# and upgrade the installed one (the C library with it) to match.
apt_install() {
  say "installing from Debian ${CODENAME:-?}'s own archive: $*"
  if [ "$apt_updated" -eq 0 ]; then
    logged "$LOGS/apt-update.log" as_root apt-get update -q
    apt_updated=1
  fi
  local args=("$@") plan pins round p tried=() last_plan=''
  for round in 1 2 3 4; do
    if ! plan=$(LC_ALL=C apt-get -s -q install --no-install-recommends "${args[@]}" 2>&1); then
      # Some older version does not fit after all: take the suite's newest.
      [ "$round" -gt 1 ] || { printf '%s\n' "$plan" >&2; die "apt cannot install: ${args[*]}"; }
      args=("${tried[@]}") plan=$last_plan
      break
    fi
    tried=("${args[@]}") last_plan=$plan
    pins=$(same_version_pins <<<"$plan")
    [ -n "$pins" ] || break
    local kept=() q
    for p in "${args[@]}"; do
      for q in $pins; do [ "${p%%=*}" != "${q%%=*}" ] || continue 2; done
      kept+=("$p")
    done
    # shellcheck disable=SC2206
    args=("${kept[@]}" $pins)
  done
  for p in libc6 libc-bin base-files; do
    if grep -qE "^Inst $p(:[a-z0-9]+)? \[" <<<"$plan"; then
      die "installing ${args[*]} would upgrade $p, which this script never does; upgrade the system first (apt-get upgrade), then run it again"
    fi
  done
  local pinned=()
  for p in "${args[@]}"; do [[ "$p" != *=* ]] || pinned+=("$p"); done
  [ "${#pinned[@]}" -eq 0 ] || say "  at the installed versions: ${pinned[*]}"
  logged "$LOGS/apt-install.log" as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${args[@]}"
}
# Reads apt-get -s output; prints name=version for each new package whose
# source has installed packages, none at the candidate's version, when the
# archive still has the package at one of their versions.
# shellcheck disable=SC2086
same_version_pins() {
  local plan names p vs
  plan=$(awk '$1 == "Inst" && $3 !~ /^\[/ { sub(/^\(/, "", $3); print $2, $3 }')
  [ -n "$plan" ] || return 0
  names=$(cut -d' ' -f1 <<<"$plan")
  while read -r p vs; do
    apt-cache madison "$p" | awk -v vs=" $vs " -F' *[|] *' '!done && index(vs, " " $2 " ") { print $2; done = 1 }' \
      | sed "s/^/$p=/"
  done < <(
    # Each new package whose candidate differs from every installed version
    # of its source's packages, with those versions.
    awk 'FNR == 1 { file++ }
      file == 1 { cand[$1] = $2; next }
      file == 2 && /^Package:/ { pkg = $2; src[pkg] = $2 }
      file == 2 && /^Source:/ { src[pkg] = $2 }
      file == 3 && $1 ~ /^.i$/ && index(vers[$2] " ", " " $3 " ") == 0 { vers[$2] = vers[$2] " " $3 }
      END { for (p in cand) { s = src[p]; if ((s in vers) && index(vers[s] " ", " " cand[p] " ") == 0) print p vers[s] } }' \
      <(printf '%s\n' "$plan") \
      <(apt-cache show --no-all-versions $names 2>/dev/null) \
      <(dpkg-query -W -f '${db:Status-Abbrev} ${source:Package} ${Version}\n')
  )
}
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# ---------------------------------------------------------------- CPython 3.13

# Prints "version prefix" of a usable interpreter, or "unusable: why".
PY_CHECK='
import os, sys, sysconfig
def unusable(why):
    print("unusable:", why)
    sys.exit(1)
if sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 13):
    unusable(f"it is {sys.implementation.name} {sys.version.split()[0]}, not CPython 3.13")
if sysconfig.get_config_var("Py_GIL_DISABLED"):
    unusable("it is the free-threaded build")
header = os.path.join(sysconfig.get_path("include"), "Python.h")
if not os.path.isfile(header):
    unusable(f"it has no headers ({header} is missing)")
try:
    import venv, ensurepip
    ensurepip.version()
except Exception as e:
    unusable(f"it has no working venv ({type(e).__name__}: {e})")
print(sys.version.split()[0], os.path.realpath(sys.base_prefix))
'
PY='' PY_VERSION='' PY_PREFIX='' REASON=''
try_python() { # PATH: sets PY, PY_VERSION, PY_PREFIX, or REASON
  local out
  if [ ! -x "$1" ]; then REASON="it is not there"; return 1; fi
  if out=$("$1" -I -c "$PY_CHECK" 2>&1); then
    PY=$1
    read -r PY_VERSION PY_PREFIX <<<"$out"
    return 0
  fi
  case "$out" in
    unusable:*) REASON=${out#unusable: } ;;
    *) REASON="it does not run ($(printf '%s' "$out" | head -n 1))" ;;
  esac
  return 1
}

find_python() {
  local py what
  if [ -n "${PYTHON:-}" ]; then
    py=$(command -v "$PYTHON" || echo "$PYTHON")
    try_python "$py" && { say "Python: $PY (CPython $PY_VERSION, from \$PYTHON)"; return 0; }
    die "not using PYTHON=$PYTHON: $REASON"
  fi
  local candidates=()
  py=$(command -v python3.13 || true)
  [ -z "$py" ] || candidates+=("$py|python3.13 on PATH")
  for py in $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13.* 2>/dev/null | sort -V -r); do
    candidates+=("$py/bin/python3.13|pyenv")
  done
  candidates+=("/usr/bin/python3.13|Debian's python3.13")
  [ ! -e "$OWN_MARKER" ] || candidates+=("$OWN_PREFIX/bin/python3.13|the project's own build in .python/3.13")
  for py in "${candidates[@]}"; do
    what=${py#*|} py=${py%%|*}
    if try_python "$py"; then
      say "Python: $PY (CPython $PY_VERSION, $what)"
      return 0
    fi
    [ "$REASON" = "it is not there" ] || say "not using $py ($what): $REASON"
  done
  return 1
}

# The machine's Debian archive: the first URI its apt sources give for its
# own suite (deb822 .sources files and one-line .list files).
debian_mirror() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ "${#files[@]}" -gt 0 ] || return 1
  awk -v S="$CODENAME" '
    function has(list,   n, w, i) { n = split(list, w, /[ \t]+/); for (i = 1; i <= n; i++) if (w[i] == S) return 1; return 0 }
    function flush() {
      if (uris != "" && types ~ /(^| )deb( |$)/ && enabled !~ /^[Nn]o/ && has(suites)) { split(uris, u, /[ \t]+/); print u[1]; found = 1; exit }
      uris = types = suites = enabled = ""
    }
    FNR == 1 { flush(); deb822 = (FILENAME ~ /\.sources$/) }
    /^[ \t]*#/ { next }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
    deb822 && /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
    deb822 && /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
    deb822 && /^Enabled:/ { enabled = $0; sub(/^Enabled:[ \t]*/, "", enabled) }
    !deb822 && $1 == "deb" {
      i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == S) { print $i; found = 1; exit }
    }
    END { if (!found) flush() }
  ' "${files[@]}" | sed 's:/*$::'
}

# Downloads URL to FILE through apt's own downloader (so apt's proxy settings
# apply) and checks its SHA-256 when one is given.
fetch() { # URL FILE [SHA256]
  logged "$LOGS/download.log" /usr/lib/apt/apt-helper download-file "$1" "$2" ${3:+"SHA256:$3"}
  if [ -n "${3:-}" ] && [ "$(sha256sum "$2" | cut -d' ' -f1)" != "$3" ]; then
    die "$2: SHA-256 does not match"
  fi
}

# Debian 12 has no CPython 3.13. Build Debian 13's python3.13 source (the
# upstream release it packages), taken from this machine's Debian mirror and
# checked against the archive's signature, into .python/3.13 with Debian 12's
# own compilers and libraries: this installs nothing from another suite.
build_own_python() {
  local need mirror src release sources_sha stanza dir file sha version
  # The stdlib modules pip, venv and the tests need: ssl, hashlib, zlib, bz2,
  # lzma, sqlite3, ctypes, readline, curses, uuid, dbm.
  need=$(missing_packages gcc make pkg-config xz-utils ca-certificates gpgv debian-archive-keyring \
    libssl-dev zlib1g-dev libbz2-dev liblzma-dev libsqlite3-dev libffi-dev libreadline-dev \
    libncurses-dev uuid-dev libgdbm-dev libgdbm-compat-dev libexpat1-dev)
  # shellcheck disable=SC2086
  [ -z "$need" ] || apt_install $need
  mirror=$(debian_mirror) || true
  [ -n "$mirror" ] || die "found no Debian archive for $CODENAME in /etc/apt/sources.list*"
  src="$ROOT/.python/src"
  rm -rf "$src" && mkdir -p "$src"
  say "fetching Debian 13's python3.13 source from $mirror"
  fetch "$mirror/dists/trixie/InRelease" "$src/InRelease"
  gpgv --keyring /usr/share/keyrings/debian-archive-keyring.gpg --output "$src/Release" "$src/InRelease" \
    >"$LOGS/gpgv.log" 2>&1 || { cat "$LOGS/gpgv.log" >&2; die "the signature of $mirror/dists/trixie/InRelease does not verify"; }
  grep -qx 'Codename: trixie' "$src/Release" || die "$mirror/dists/trixie/InRelease is not trixie's"
  sources_sha=$(awk '/^[^ ]/ { s = ($0 == "SHA256:") ; next } s && $3 == "main/source/Sources.xz" { print $1 }' "$src/Release")
  [ -n "$sources_sha" ] || die "trixie's Release names no main/source/Sources.xz"
  fetch "$mirror/dists/trixie/main/source/Sources.xz" "$src/Sources.xz" "$sources_sha"
  stanza=$(xz -dc "$src/Sources.xz" | awk -v RS= '!done && /^Package: python3\.13\n/ { print; done = 1 }')
  version=$(awk '/^Version:/ { print $2 }' <<<"$stanza")
  dir=$(awk '/^Directory:/ { print $2 }' <<<"$stanza")
  read -r sha file < <(awk '/^[^ ]/ { s = ($0 == "Checksums-Sha256:"); next }
    s && $3 ~ /\.orig\.tar\.(xz|gz|bz2)$/ { print $1, $3 }' <<<"$stanza")
  [ -n "$version" ] && [ -n "$dir" ] && [ -n "${file:-}" ] || die "no python3.13 source in trixie's Sources"
  fetch "$mirror/$dir/$file" "$src/$file" "$sha"
  say "building CPython from $file (Debian's python3.13 $version, SHA-256 checked) into .python/3.13:"
  say "  about 2 minutes on 16 cores, longer on fewer; log: $LOGS/python-build.log"
  local started=$SECONDS
  tar -xf "$src/$file" -C "$src"
  local tree
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  rm -rf "$OWN_PREFIX"
  (
    cd "$tree"
    ./configure --prefix="$OWN_PREFIX" --with-ensurepip=install --disable-test-modules
    make -j "$(nproc)"
    make install
  ) >"$LOGS/python-build.log" 2>&1 || {
    tail -n 80 "$LOGS/python-build.log" >&2
    die "building CPython failed (whole output: $LOGS/python-build.log)"
  }
  if ! "$OWN_PREFIX/bin/python3.13" -I -c 'import ssl, hashlib, zlib, bz2, lzma, sqlite3, ctypes, readline, curses, uuid, dbm.gnu, venv, ensurepip' \
    >>"$LOGS/python-build.log" 2>&1; then
    grep -A4 -E 'necessary bits to build|Failed to build these modules|Following modules built successfully but were removed' \
      "$LOGS/python-build.log" >&2 || true
    tail -n 5 "$LOGS/python-build.log" >&2
    die "the CPython built in .python/3.13 lacks standard modules"
  fi
  printf '%s %s %s\n' "$version" "$file" "$sha" >"$OWN_MARKER"
  rm -rf "$src"
  say "built CPython in $((SECONDS - started)) s"
}

install_python() {
  if [ "$CODENAME" = bookworm ]; then
    build_own_python
    try_python "$OWN_PREFIX/bin/python3.13" || die "the CPython built in .python/3.13 is unusable: $REASON"
    say "Python: $PY (CPython $PY_VERSION, the project's own build in .python/3.13)"
  else
    local need
    need=$(missing_packages python3.13 python3.13-dev python3.13-venv)
    # shellcheck disable=SC2086
    [ -z "$need" ] || apt_install $need
    try_python /usr/bin/python3.13 || die "/usr/bin/python3.13 is unusable: $REASON"
    say "Python: $PY (CPython $PY_VERSION, Debian's python3.13)"
  fi
}

# An existing .venv is kept when it works, unless $PYTHON asks for another
# interpreter.
venv_ok=0
if [ -x "$VENV/bin/python" ] && venv_info=$("$VENV/bin/python" -I -c "$PY_CHECK" 2>/dev/null); then
  venv_ok=1
fi
if [ "$venv_ok" -eq 1 ] && [ -z "${PYTHON:-}" ]; then
  say "Python: .venv (CPython ${venv_info% *} from ${venv_info#* })"
else
  find_python || { say "no CPython 3.13 with headers and venv found"; install_python; }
  if [ "$venv_ok" -eq 1 ] && [ "${venv_info#* }" = "$PY_PREFIX" ]; then
    say "keeping .venv (made from the same interpreter)"
  else
    [ ! -e "$VENV" ] || say "replacing .venv"
    rm -rf "$VENV"
    say "creating .venv"
    logged "$LOGS/venv.log" "$PY" -m venv "$VENV"
  fi
fi

# ---------------------------------------------------------------- tools

want() { [[ " $TOOLS " == *" $1 "* ]]; }
need_pkgs=()
if want cxx; then
  command -v g++ >/dev/null || need_pkgs+=(g++)
  command -v make >/dev/null || command -v ninja >/dev/null || need_pkgs+=(make)
fi
if want cmake; then
  command -v cmake >/dev/null || need_pkgs+=(cmake)
fi
if want gtest; then
  if [ -z "$(missing_packages libgtest-dev)" ] || compgen -G '/usr/local/lib*/cmake/GTest/GTestConfig.cmake' >/dev/null; then :; else
    need_pkgs+=(libgtest-dev)
  fi
fi
if want exiftool; then
  command -v exiftool >/dev/null || need_pkgs+=(libimage-exiftool-perl)
fi
if want dcraw; then
  command -v dcraw >/dev/null || need_pkgs+=(dcraw)
fi
if want clang; then
  if ! command -v clang++ >/dev/null; then
    need_pkgs+=(clang libclang-rt-dev)
  else
    # lib/linux/ or lib/<target>/, depending on how clang was built.
    rt=$(clang++ -print-resource-dir 2>/dev/null || true)/lib
    compgen -G "$rt/*/libclang_rt.fuzzer*.a" >/dev/null && compgen -G "$rt/*/libclang_rt.asan*.a" >/dev/null \
      || need_pkgs+=(libclang-rt-dev)
  fi
fi
[ "${#need_pkgs[@]}" -eq 0 ] || apt_install "${need_pkgs[@]}"

# ---------------------------------------------------------------- the project

# pip rebuilds a local project on every install; skip it when the sources
# and the extra are those of the last install into this .venv. Folders that
# go into no wheel (tests, scripts, ...) do not count.
STAMP="$VENV/.project-installed"
source_hash() {
  "$VENV/bin/python" -I - "$ROOT" <<'EOF'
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
EOF
}
hash=$(source_hash)
installed_hash='' installed_extras=''
if [ -f "$STAMP" ]; then { read -r installed_hash; read -r installed_extras; } <"$STAMP" || true; fi
missing_extras=()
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
