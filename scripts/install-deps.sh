#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  libspdlog-dev libfmt-dev
  libbotan-2-dev
  libyaml-cpp-dev
  libpugixml-dev
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  libopencv-dev
  libhidapi-dev libaravis-dev libusb-1.0-0-dev aravis-tools-cli libxrandr-dev libx11-dev
  qtbase5-dev libqt5opengl5-dev libglm-dev libgl1-mesa-dri xvfb xauth x11-utils xdotool
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  python3-netcdf4 python3-numpy
  libqwt-qt5-dev libqt5svg5-dev python3-open3d pcl-tools
  mono-devel
  locales openssl iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale, for the tests that prove number texts ignore the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
