#!/usr/bin/env bash
# Builds the Debian package of OPX-7 from a Release build directory:
#   make-package.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds the built VST3, LV2, Standalone, opx7-render and opx7_artwork (the icon
# is drawn by the artwork tool here) and the manual (BUILD_DIR/manual/OPX-7.pdf). Writes OUT_DIR/opx-7_<version>_<arch>.deb and prints
# its path. The staging tree is built afresh under OUT_DIR, owned by root in the archive.
set -euo pipefail

build="$(cd "${1:?build directory}" && pwd)"
out="${2:?output directory}"
source="$(cd "$(dirname "$0")/.." && pwd)"

revision=1
arch="$(dpkg --print-architecture)"
artefacts="$build/product/OPX7_artefacts/Release"
artwork="$build/tools/artwork/opx7_artwork_artefacts/Release/opx7_artwork"
renderer="$build/tools/render/opx7-render"

for f in "$artefacts/VST3/OPX-7.vst3" "$artefacts/LV2/OPX-7.lv2" "$artefacts/Standalone/OPX-7" \
         "$renderer" "$artwork"; do
    [[ -e "$f" ]] || { echo "make-package: $f is missing; build it first (make package does)" >&2; exit 1; }
done

# The version and the factory programs as the built renderer reports them, so that the
# package's name and its manual pages say what its binaries are.
version="$("$renderer" --version | sed -n 's/^opx7-render, OPX-7 \([0-9][0-9.]*\) build [0-9][0-9]*$/\1/p')"
[[ -n "$version" ]] || { echo "make-package: $renderer --version names no version" >&2; exit 1; }
programs="$("$renderer" --list-presets | grep -c . || true)"
(( programs > 0 )) || { echo "make-package: $renderer --list-presets lists no program" >&2; exit 1; }
newest="$(sed -n '1s/^opx-7 (\([^)]*\)).*/\1/p' "$source/packaging/changelog")"
[[ "$newest" == "${version}-${revision}" ]] || {
    echo "make-package: the newest entry of packaging/changelog is ${newest:-missing}, not ${version}-${revision}; add one" >&2
    exit 1
}

mkdir -p "$out"
out="$(cd "$out" && pwd)"
root="$out/opx-7_${version}-${revision}_${arch}"
rm -rf "$root"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" \
         "$root/usr/share/applications" "$root/usr/share/man/man1" "$root/usr/share/doc/opx-7"

cp -R "$artefacts/VST3/OPX-7.vst3" "$root/usr/lib/vst3/"
cp -R "$artefacts/LV2/OPX-7.lv2" "$root/usr/lib/lv2/"
install -m 0755 "$artefacts/Standalone/OPX-7" "$root/usr/bin/opx-7"
install -m 0755 "$build/tools/render/opx7-render" "$root/usr/bin/opx7-render"

# Shipped binaries carry no debugging symbols; shared objects keep their dynamic symbols.
find "$root/usr" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -print0 \
    | xargs -0 strip --strip-unneeded --remove-section=.comment --remove-section=.note

mkdir -p "$root/usr/share/lintian/overrides"
install -m 0644 "$source/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/opx-7"
install -m 0644 "$source/packaging/opx-7.desktop" "$root/usr/share/applications/opx-7.desktop"
for size in 48 128 256; do
    dir="$root/usr/share/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    "$artwork" --icon "$dir/opx-7.png" "$size" >/dev/null
done

for page in opx-7.1 opx7-render.1; do
    text="$(sed -e "s/@OPX7_VERSION@/$version/g" -e "s/@OPX7_LAST_PROGRAM@/$((programs - 1))/g" "$source/packaging/$page.in")"
    if grep -q '@[A-Z0-9_]*@' <<<"$text"; then
        echo "make-package: packaging/$page.in has a placeholder this script does not fill: $(grep -o '@[A-Z0-9_]*@' <<<"$text" | head -1)" >&2
        exit 1
    fi
    printf '%s\n' "$text" | gzip -9n > "$root/usr/share/man/man1/$page.gz"
done

doc="$root/usr/share/doc/opx-7"
install -m 0644 "$source/packaging/copyright" "$doc/copyright"
gzip -9n -c "$source/packaging/changelog" > "$doc/changelog.Debian.gz"
install -m 0644 "$source/resources/common/source_sans_pro-LICENSE.txt" "$doc/source_sans_pro-LICENSE.txt"
# Where "Open Manual..." finds it from the installed plug-ins and application:
# <prefix>/share/doc/opx-7, beside their lib and bin folders.
[[ -f "$build/manual/OPX-7.pdf" ]] || { echo "make-package: $build/manual/OPX-7.pdf is missing (make manual)" >&2; exit 1; }
install -m 0644 "$build/manual/OPX-7.pdf" "$doc/OPX-7.pdf"

# What the binaries link, as Debian reads it; the libraries the framework opens at run time
# for its windows (X11 and its extensions) are named by hand, since no linker records them.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/debian"
printf 'Source: opx-7\n\nPackage: opx-7\nArchitecture: any\n' > "$scratch/debian/control"
mapfile -t elves < <(find "$root/usr" -type f \( -name '*.so' -o -path '*/usr/bin/*' \))
linked="$(cd "$scratch" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[[ -n "$linked" ]] || { echo "make-package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
depends="$linked, libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1"

# The Standalone opens the JACK library at run time when it is there (dpkg-shlibdeps cannot
# see it): recommended, with a JACK server suggested, as Debian's audio applications do.
installed_size="$(du -sk --apparent-size "$root/usr" | cut -f1)"

cat > "$root/DEBIAN/control" <<EOF
Package: opx-7
Version: ${version}-${revision}
Architecture: ${arch}
Maintainer: Quillmoor Audio <packages@quillmoor-audio.example>
Installed-Size: ${installed_size}
Depends: ${depends}
Recommends: xdg-utils, libjack-jackd2-0 | libjack-0.125
Suggests: jackd2 | pipewire-jack
Section: sound
Priority: optional
Homepage: https://quillmoor-audio.example/
Description: optical leveling amplifier plug-in (VST3, LV2, standalone)
 OPX-7 is a circuit model of an optical leveling amplifier: a program-dependent
 compressor and limiter whose gain element is a photoresistor lit by an
 electroluminescent panel, with input and output transformers and tube stages.
 .
 This package holds the VST3 and LV2 plug-ins, the standalone application
 (opx-7) and the command-line renderer (opx7-render), which processes audio
 files offline through the same engine.
EOF

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/"*

deb="$out/opx-7_${version}-${revision}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
