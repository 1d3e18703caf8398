#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine; quiet when all is there.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd g++      || need+=(g++)
have_cmd cmake    || need+=(cmake)
have_cmd ninja    || need+=(ninja-build)
have_cmd make     || need+=(make)
have_cmd tmux     || need+=(tmux)
have_cmd telnet   || need+=(telnet)  # a real caller's client, in a UTF-8 terminal under tmux
have_cmd man      || need+=(man-db)
have_cmd groff    || need+=(groff-base)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
have_cmd strace   || need+=(strace)  # the idle benchmark counts system calls with it
have_cmd pkg-config || need+=(pkg-config)
have_pkg libtelnet-dev || need+=(libtelnet-dev)
have_pkg libvterm-dev || need+=(libvterm-dev)
have_pkg zlib1g-dev   || need+=(zlib1g-dev)
# The code page 437 console font of `make pictures`.
[ -e /usr/share/consolefonts/default8x16.psf.gz ] || need+=(console-data)
have_cmd clang++-14   || need+=(clang-14)
have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
# DOS programs: our own are assembled with nasm and run, with LORD's, in DOSBox.
have_cmd nasm     || need+=(nasm)
have_cmd dosbox   || need+=(dosbox)

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
