#!/usr/bin/env bash
# Installs the Debian packages MERO needs to build, run and test.
# Run as root on Debian 12 (bookworm) or later.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    googletest libgtest-dev
    cc65
    gzip bzip2 unzip zip lhasa
    imagemagick
    liballegro4-dev libx11-dev xvfb xauth x11-apps x11-utils console-setup-linux xdotool
    sox libsidplay2-dev libresid-builder-dev
    cbmconvert cc1541
    sidplayfp
    clang
    bison flex
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libFuzzer and the sanitizer runtimes of the installed clang.
runtime="libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
if ! dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q "install ok installed"; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$runtime"
fi
