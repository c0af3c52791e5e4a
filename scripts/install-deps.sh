#!/usr/bin/env bash
# Installs everything Quillmere needs to build, test and benchmark on Debian 12.
# Safe to run twice.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # build
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  # core libraries
  libsodium-dev libargon2-dev libssl-dev libzstd-dev libarchive-dev
  nlohmann-json3-dev libqrencode-dev libcurl4-openssl-dev libasio-dev
  libfmt-dev libbrotli-dev libsecret-1-dev libicu-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev
  argon2 age zstd tar coreutils findutils minisign
  gnome-keyring dbus xvfb xauth x11-utils
  oathtool librsvg2-bin zbar-tools xdotool
  qpdf poppler-utils
  # sanitizer build and fuzz targets (clang, its sanitizer and libFuzzer
  # runtimes, llvm-symbolizer for readable reports)
  clang libclang-rt-14-dev llvm
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libnotify-dev libx11-dev libpam0g-dev
  webkit2gtk-driver
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
if [ -f tests/e2e/package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi
