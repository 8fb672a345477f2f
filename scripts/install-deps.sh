#!/usr/bin/env bash
# Installs the build and test tools that are missing, with the system's
# package manager, when run as root. As another user it only says what is
# missing.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libssl-dev nlohmann-json3-dev libcli11-dev libtomlplusplus-dev)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]} (install them, or run this script as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
