#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then builds.
# Safe to run again: apt-get skips what is there, the build is incremental.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl zlib1g-dev
  tzdata
  libxerces-c-dev libcurl4-openssl-dev
  libldap-dev slapd ldap-utils
  libxml-security-c-dev xmlsec1 libzip-dev zip unzip
  softhsm2 opensc libp11-kit-dev
  libxml2-utils strace libcivetweb-dev chromium
  libpodofo-dev libqpdf-dev qpdf poppler-utils libnss3-tools
  python3-cbor2 ruby-cose
  gobjc++ libgnustep-gui-dev gnustep-back0.29 gnustep-make
  xvfb xauth xdotool imagemagick fonts-dejavu-core desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -y
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${OV_SANITIZE:-ON}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# As CI builds: warnings are errors, line tables only (enough for sanitizer
# reports; OV_DEBUG_INFO=full for a debugger), test sources unoptimised.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_SANITIZE="$SANITIZE" -DOV_WERROR=ON -DOV_DEBUG_INFO="${OV_DEBUG_INFO:-lines}" \
  -DOV_TEST_OPTIMIZATION=-O0 "${launcher[@]}"
cmake --build "$BUILD_DIR" --parallel "${OV_JOBS:-$(nproc)}"
