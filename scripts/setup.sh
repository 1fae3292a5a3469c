#!/bin/sh
# Installs every package the project needs (Debian 12, as root) and builds
# the normal tree (build/), the sanitizer tree (build-asan/) and the fuzz
# tree (build-fuzz/).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $(grep -v '^#' "$ROOT/scripts/packages.txt")

"$ROOT/scripts/build.sh"
