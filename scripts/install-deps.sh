#!/usr/bin/env bash
# Installs the i386 toolchain and libraries the build needs, only what is missing
# (and Xvfb, the X server of the test that runs a real X display, with the X
# fonts: installed without its recommendations Xvfb has only its built-in
# "fixed" font, which matches none of the patterns SDL's message box asks
# for, and every box fails before it is shown). The sound-server tests run a
# PulseAudio daemon of their own and record it with parec; SDL's pulseaudio
# driver loads the i386 client library.
set -u
PKGS_I386="libsdl2-dev:i386 libasound2-dev:i386 libespeak-ng-dev:i386 libx11-dev:i386 libpulse0:i386"
PKGS="g++-multilib binutils googletest cmake ninja-build python3 zip flac xvfb xfonts-base pulseaudio pulseaudio-utils"
# The desktop tests' keyboard layouts, keys and other clipboard program.
PKGS="$PKGS x11-xkb-utils xdotool xclip"
# The window manager of the tests that close, cover and ping the main window
# as a desktop does.
PKGS="$PKGS openbox"

missing=""
for p in $PKGS $PKGS_I386; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Where the kernel runs no 32-bit code, the i386 programs run under user-mode
# emulation. The i386 loader itself tells whether the kernel runs them.
if [ -x /lib/ld-linux.so.2 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 \
   && ! command -v qemu-i386 >/dev/null 2>&1; then
  missing="$missing qemu-user"
fi
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then SUDO="sudo"
else
  echo "error: these packages are missing and cannot be installed without root:$missing" >&2
  echo "install them with: apt-get install$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386 || exit 1
  $SUDO apt-get update -q || exit 1
  updated=1
fi
if ! $SUDO apt-get install -y -q --no-install-recommends $missing; then
  if [ -z "${updated:-}" ]; then
    $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends $missing && exit 0
  fi
  echo "error: could not install:$missing" >&2
  exit 1
fi
# The i386 loader arrives with the libraries above: check the kernel again.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 && ! command -v qemu-i386 >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends qemu-user || {
    echo "error: this kernel runs no 32-bit programs and qemu-user could not be installed" >&2; exit 1; }
fi
