#!/usr/bin/env bash
# Installs everything Quillwright needs to build, run and test on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-tidy lld libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svg6 libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libpoppler-cpp-dev poppler-data poppler-utils libxml2-dev
  libx11-dev libxi-dev libxtst-dev libxfixes-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
  xvfb xauth x11-utils openbox tint2 dbus-x11 gnome-keyring libsecret-tools
  xdotool xclip mousepad at-spi2-core python3-pyatspi lynx imagemagick
  wmctrl featherpad xfce4-terminal xterm emacs-gtk vim-gtk3 gdb
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
