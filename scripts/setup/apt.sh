# Sourced by scripts/setup.sh and scripts/test_aarch64.sh: installing from
# the machine's own Debian suite, at the versions of what is installed.
apt_updated=0
apt_update_once() {
  if [ "$apt_updated" -eq 0 ]; then
    logged "$LOGS/apt-update.log" as_root apt-get update -q
    apt_updated=1
  fi
}

# Installs packages from the machine's own suite without upgrading what is
# installed: a new package built from the same source as an installed one
# (libc6-dev beside libc6, zlib1g-dev beside zlib1g) is taken at the
# installed one's version, where apt would otherwise take the suite's newest
# and upgrade the installed one (the C library with it) to match.
apt_install() {
  say "installing from Debian ${CODENAME:-?}'s own archive: $*"
  apt_update_once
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

# The first of the given package names that the machine's suite has as a
# real package (not a transitional one that only pulls in another): where
# Debian releases name a package differently.
first_real_package() {
  local p
  apt_update_once
  for p in "$@"; do
    apt-cache show --no-all-versions "$p" 2>/dev/null | grep -q '^Description.*transitional' && continue
    apt-cache show --no-all-versions "$p" >/dev/null 2>&1 && { echo "$p"; return 0; }
  done
  die "Debian ${CODENAME:-?}'s archive has none of: $*"
}
