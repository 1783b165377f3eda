#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the desktop host need,
# and only those that are missing. Non-interactive; uses sudo when not root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libglib2.0-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  xvfb xauth openbox xdotool dbus-daemon fonts-dejavu-core fonts-liberation
  librsvg2-bin help2man appstream dpkg-dev lintian
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  libsqlite3-dev libsodium-dev libpq-dev postgresql-15 openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
