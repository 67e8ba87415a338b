#!/usr/bin/env bash
# Installs the Debian packages the project needs (Debian 12). Does nothing when all are there.
# `scripts/setup.sh bench` adds the third-party LV2 plug-ins that scripts/bench.sh measures ours
# against (the tests do not need them).
set -euo pipefail

packages=(
    cmake ninja-build g++ binutils
    g++-multilib qemu-user            # the 32-bit build of the interface and its tests
    libgtest-dev googletest libbenchmark-dev
    libsndfile1-dev libcli11-dev nlohmann-json3-dev
    libfftw3-dev libsamplerate0-dev   # responses (FFT) and resampled inputs of vxhost
    python3 python3-matplotlib        # pictures of the command-line tool
    lv2-dev liblilv-dev lilv-utils serdi sordi lv2file lv2proc   # the LV2 bridge and its tests
    jalv jackd2 jack-tools python3-jack-client python3-numpy python3-soundfile
    ardour                            # Ardour 7 headless (ardour7-lua) for the LV2 bundles
    doxygen help2man                  # API reference and man page (scripts/test-sdk.sh)
    dpkg-dev file                     # Debian packages: cpack's dpkg-shlibdeps (test-packages.sh)
    clang libclang-rt-14-dev          # the fuzz targets (libFuzzer, sanitizers)
    clang-format git                  # the layout check (scripts/check-format.sh)
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64  # Windows DLLs
)
if [ "${1:-}" = bench ]; then
    # Filters and gates for build/bench/peers/peers_bench.
    packages+=(blop-lv2 fomp calf-plugins x42-plugins swh-lv2 lsp-plugins-lv2)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
