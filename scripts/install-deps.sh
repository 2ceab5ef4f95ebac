#!/usr/bin/env bash
# Installs the Debian packages that the release build needs (scripts/run.sh); with --tests also
# those of the tests, the benchmarks, the fuzz targets and the outside readers the tests compare
# with (scripts/test.sh). Idempotent: runs apt-get only when something is missing.
set -euo pipefail
tests=0
[ "${1:-}" != --tests ] || tests=1

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git python3
  libboost-dev
  libspdlog-dev libfmt-dev
  libbotan-2-dev
  libyaml-cpp-dev
  libpugixml-dev
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  libopencv-dev
  libhidapi-dev libaravis-dev libusb-1.0-0-dev libxrandr-dev libx11-dev
  qtbase5-dev libqt5opengl5-dev libglm-dev libgl1-mesa-dri
  libqwt-qt5-dev libqt5svg5-dev
  mono-devel
)
if [ "$tests" = 1 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    aravis-tools-cli xvfb xauth x11-utils xdotool
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    python3-netcdf4 python3-numpy python3-open3d pcl-tools
    locales openssl iproute2
  )
fi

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
if [ "$tests" = 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
