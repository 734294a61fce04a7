#!/bin/sh
# Installs a build into a scratch prefix and checks the desktop integration.
# Usage: check_install.sh BUILD_DIR APP_ID
set -eu
build=$1 id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kelv"
test -x "$prefix/bin/kelv-cli"
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file "$png" | grep -q "PNG image data, $size x $size" || { echo "bad icon $png"; exit 1; }
done
test -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
echo "desktop integration installed and valid"
