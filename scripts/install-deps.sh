#!/usr/bin/env bash
# Installs the Debian packages OPX-7 needs. "build" is enough to build and install the
# plug-in and its manual; "package" adds what building the Debian package needs (lintian);
# "test" adds what the test suite needs (GoogleTest, a virtual display, the package tools); "bench"
# adds to that the instruction counter (valgrind), and the LV2 host library and the peer
# limiter that OPX-7 is timed beside (benchmarks/compare-peers.sh).
# Skips apt entirely when everything is already installed.
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config
    juce-modules-source juce-tools
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev
    libsndfile1-dev libebur128-dev
    libjack-jackd2-dev
    lv2-dev
)
# Building the user manual (manual/build-manual.py): Markdown to HTML to PDF, with the
# DejaVu fonts for its code and the characters its own typeface lacks.
manual_packages=(python3-markdown weasyprint fonts-dejavu-core)
# Building and checking the Debian package (dpkg-dev comes with build-essential).
package_packages=(lintian desktop-file-utils man-db)
# jackd2: the Standalone is tested against a JACK server with the dummy backend.
# sordi: sord_validate, which lv2_validate runs on the LV2 bundle's Turtle files; jalv: the
# LV2 in a host that speaks only control ports.
test_packages=(googletest libgtest-dev libbenchmark-dev xvfb xauth clang-format clang libclang-rt-14-dev llvm-14 jackd2 sordi jalv "${package_packages[@]}")

packages=("${build_packages[@]}" "${manual_packages[@]}")
if [[ "${1:-build}" == "package" ]]; then
    packages+=("${package_packages[@]}")
fi
if [[ "${1:-build}" == "test" || "${1:-build}" == "bench" ]]; then
    packages+=("${test_packages[@]}")
fi
if [[ "${1:-build}" == "bench" ]]; then
    packages+=(valgrind liblilv-dev lv2-dev calf-plugins)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
