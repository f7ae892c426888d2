# Sourced by scripts/setup.sh: the project's own CPython build for Debian 12,
# whose suite has no CPython $PY_MINOR. Needs ROOT, PY_MINOR, OWN_PREFIX,
# OWN_MARKER and the functions of common.sh and apt.sh.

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

# Build Debian 13's python$PY_MINOR source (the upstream release it
# packages), taken from this machine's Debian mirror and checked against the
# archive's signature, into .python/$PY_MINOR with Debian 12's
# own compilers and libraries: this installs nothing from another suite.
OWN_PYTHON_SUITE=trixie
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
  say "fetching Debian 13's python$PY_MINOR source from $mirror"
  fetch "$mirror/dists/$OWN_PYTHON_SUITE/InRelease" "$src/InRelease"
  gpgv --keyring /usr/share/keyrings/debian-archive-keyring.gpg --output "$src/Release" "$src/InRelease" \
    >"$LOGS/gpgv.log" 2>&1 || { cat "$LOGS/gpgv.log" >&2; die "the signature of $mirror/dists/$OWN_PYTHON_SUITE/InRelease does not verify"; }
  grep -qx "Codename: $OWN_PYTHON_SUITE" "$src/Release" || die "$mirror/dists/$OWN_PYTHON_SUITE/InRelease is not $OWN_PYTHON_SUITE's"
  sources_sha=$(awk '/^[^ ]/ { s = ($0 == "SHA256:") ; next } s && $3 == "main/source/Sources.xz" { print $1 }' "$src/Release")
  [ -n "$sources_sha" ] || die "$OWN_PYTHON_SUITE's Release names no main/source/Sources.xz"
  fetch "$mirror/dists/$OWN_PYTHON_SUITE/main/source/Sources.xz" "$src/Sources.xz" "$sources_sha"
  stanza=$(xz -dc "$src/Sources.xz" | awk -v RS= -v first="Package: python$PY_MINOR" \
    '!done && index($0 "\n", first "\n") == 1 { print; done = 1 }')
  version=$(awk '/^Version:/ { print $2 }' <<<"$stanza")
  dir=$(awk '/^Directory:/ { print $2 }' <<<"$stanza")
  read -r sha file < <(awk '/^[^ ]/ { s = ($0 == "Checksums-Sha256:"); next }
    s && $3 ~ /\.orig\.tar\.(xz|gz|bz2)$/ { print $1, $3 }' <<<"$stanza")
  [ -n "$version" ] && [ -n "$dir" ] && [ -n "${file:-}" ] || die "no python$PY_MINOR source in $OWN_PYTHON_SUITE's Sources"
  fetch "$mirror/$dir/$file" "$src/$file" "$sha"
  say "building CPython from $file (Debian's python$PY_MINOR $version, SHA-256 checked) into .python/$PY_MINOR:"
  say "  about 2 minutes on 16 cores, longer on fewer; log: $LOGS/python-build.log"
  local started=$SECONDS tree prefix=$OWN_PREFIX scratch='' unpacked=$src
  rm -rf "$OWN_PREFIX"
  # CPython's Makefile cannot take paths with spaces: under such a folder it
  # is built in a temporary one and installed through a link without spaces
  # (the interpreter finds its prefix from where its executable is).
  if [[ "$OWN_PREFIX" == *[[:space:]]* ]]; then
    scratch=$(mktemp -d)
    mkdir -p "$OWN_PREFIX"
    ln -s "$OWN_PREFIX" "$scratch/prefix"
    prefix="$scratch/prefix" unpacked="$scratch"
  fi
  tar -xf "$src/$file" -C "$unpacked"
  tree=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  (
    cd "$tree"
    ./configure --prefix="$prefix" --with-ensurepip=install --disable-test-modules
    make -j "$(nproc)"
    make install
  ) >"$LOGS/python-build.log" 2>&1 || {
    tail -n 80 "$LOGS/python-build.log" >&2
    [ -z "$scratch" ] || rm -rf "$scratch"
    die "building CPython failed (whole output: $LOGS/python-build.log)"
  }
  [ -z "$scratch" ] || rm -rf "$scratch"
  if ! "$OWN_PREFIX/bin/python$PY_MINOR" -I -c 'import ssl, hashlib, zlib, bz2, lzma, sqlite3, ctypes, readline, curses, uuid, dbm.gnu, venv, ensurepip' \
    >>"$LOGS/python-build.log" 2>&1; then
    grep -A4 -E 'necessary bits to build|Failed to build these modules|Following modules built successfully but were removed' \
      "$LOGS/python-build.log" >&2 || true
    tail -n 5 "$LOGS/python-build.log" >&2
    die "the CPython built in .python/$PY_MINOR lacks standard modules"
  fi
  printf '%s %s %s\n' "$version" "$file" "$sha" >"$OWN_MARKER"
  rm -rf "$src"
  say "built CPython in $((SECONDS - started)) s"
}
