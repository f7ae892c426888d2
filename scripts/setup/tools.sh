# Sourced by scripts/setup.sh and scripts/test_aarch64.sh: the tools named in
# TOOLS, from the machine's own suite and only those missing. One `want`
# block per tool.

want() { [[ " $TOOLS " == *" $1 "* ]]; }

# The user-mode emulator for 64-bit ARM programs: Debian 12 names it
# qemu-aarch64-static, Debian 13 qemu-aarch64 (both are static builds).
qemu_aarch64() { command -v qemu-aarch64-static || command -v qemu-aarch64; }

provide_tools() {
  local need_pkgs=() rt qemu_pkg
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
  if want aarch64; then
    # The cross compiler, the emulator, and GoogleTest's sources (built for
    # aarch64 by test_aarch64.sh); Debian 13's qemu-user-static only pulls in
    # qemu-user and the kernel's binfmt registration, which is not needed.
    command -v aarch64-linux-gnu-g++ >/dev/null || need_pkgs+=(g++-aarch64-linux-gnu)
    command -v make >/dev/null || command -v ninja >/dev/null || need_pkgs+=(make)
    if ! qemu_aarch64 >/dev/null; then
      apt_update_once
      qemu_pkg=$(first_real_package qemu-user-static qemu-user)
      need_pkgs+=("$qemu_pkg")
    fi
    [ -f /usr/src/googletest/CMakeLists.txt ] || need_pkgs+=(googletest)
  fi
  if want arm64-userland; then
    # What fetches and checks Debian's arm64 packages (arm64_userland.sh).
    command -v debootstrap >/dev/null || need_pkgs+=(debootstrap)
    command -v gpgv >/dev/null || need_pkgs+=(gpgv)
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] || need_pkgs+=(debian-archive-keyring)
  fi
  if want gstreamer; then
    # The element's headers (core with gst-check, base with video), the
    # command-line tools and the elements its tests put around it.
    local gst_pkgs
    gst_pkgs=$(missing_packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
    # shellcheck disable=SC2206
    need_pkgs+=($gst_pkgs)
    command -v pkg-config >/dev/null || need_pkgs+=("$(first_real_package pkgconf pkg-config)")
  fi
  [ "${#need_pkgs[@]}" -eq 0 ] || apt_install "${need_pkgs[@]}"
}
