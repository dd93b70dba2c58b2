#!/bin/sh
# Builds the .deb with cpack and inspects it: the files it installs, its computed and
# declared dependencies, and its desktop entry.
# Usage: package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/veldra_*.deb)
dpkg-deb -I "$deb" >"$work/info"
dpkg-deb -c "$deb" >"$work/files"
cat "$work/info" "$work/files"

for f in ./usr/bin/veldra ./usr/bin/update ./usr/share/applications/veldra.desktop \
         ./usr/share/icons/hicolor/48x48/apps/veldra.png \
         ./usr/share/icons/hicolor/scalable/apps/veldra.svg; do
  grep -q " $f\$" "$work/files" || fail "missing in the package: $f"
done
depends=$(sed -n 's/^ Depends: //p' "$work/info")
# Computed from the linked libraries (shlibdeps), and the programs the reports need.
for p in libqt6widgets6 libqt6printsupport6 libxlsxwriter libcurl4 libc6 xdg-utils fonts-liberation2; do
  echo "$depends" | grep -q "$p" || fail "no dependency on $p: $depends"
done
grep -q '^ Package: veldra$' "$work/info" || fail "package name"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/veldra.desktop"
grep -qx 'Categories=Office;Finance;' "$work/root/usr/share/applications/veldra.desktop" ||
  fail "desktop entry categories"
grep -qx 'Exec=veldra' "$work/root/usr/share/applications/veldra.desktop" || fail "desktop entry Exec"
echo "package: ok"
