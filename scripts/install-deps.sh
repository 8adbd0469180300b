#!/usr/bin/env bash
# Puts every Debian package the build, the program and the tests need on this machine.
# Idempotent: packages already installed are skipped, apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # build and tests
  cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev python3
  # fuzzing (libFuzzer) and the sanitizer builds
  clang libclang-rt-14-dev
  # runtime libraries
  libboost1.81-dev libssl-dev ca-certificates nlohmann-json3-dev
  libnice-dev libusrsctp-dev
  libturbojpeg0-dev libpng-dev libargon2-dev libicu-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev libxkbcommon-dev
  libimgui-dev libglfw3-dev libgl-dev fonts-dejavu-core
  zenity xdg-utils
  # test peers and tools
  coturn xvfb xauth x11-xserver-utils x11-utils xdotool xclip chromium iproute2 util-linux argon2
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "faltan paquetes (${missing[*]}); ejecuta este script como root" >&2
    exit 1
  fi
  echo "instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  # coturn's package starts a system service; the tests run their own instance.
  if command -v systemctl >/dev/null 2>&1; then systemctl disable --now coturn >/dev/null 2>&1 || true; fi
fi
