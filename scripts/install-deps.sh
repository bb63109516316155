#!/usr/bin/env bash
# Installs everything the build, the tests and the main job need on Debian 12.
# Safe to run again; does nothing when every package is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format ccache lld
  libsqlite3-dev libssl-dev libicu-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libsecret-1-dev
  libcpp-httplib-dev
  libglib2.0-bin
  qt6-base-dev qt6-translations-l10n
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx11-dev libxext-dev
  libxfixes-dev libxtst-dev libxcb1-dev fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth x11-utils openbox tinyproxy dante-server ffmpeg curl
  python3 keepassxc xdotool bindfs
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
