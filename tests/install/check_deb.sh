#!/bin/sh
# Checks the Debian package: dependencies read from the binaries, no lintian
# errors, and programs and launcher that work from the package's own files.
# Usage: check_deb.sh PACKAGE.deb   (as root: it makes a network namespace)
set -eu
deb=$1
root=$(mktemp -d)
# WebKit's helper processes may still write to the home folder for a moment
# after the window has gone: the removal is tried again until they are done.
remove_root() {
  for _ in $(seq 1 20); do rm -rf "$root" 2>/dev/null && return; sleep 0.5; done
  rm -rf "$root"
}
trap remove_root EXIT

# dpkg-shlibdeps wrote these from what the programs link; nothing lists them by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libssl3 libgtk-4-1 libwebkitgtk-6.0-4 libbrotli1 libepoxy0; do
  echo "$depends" | grep -q "\(^\|, \)$library\( \|,\|$\)" || { echo "Depends lacks $library: $depends"; exit 1; }
done

if ! report=$(lintian --fail-on error "$deb" 2>&1); then echo "$report"; exit 1; fi

dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
"$bin/kelv-cli" --help | head -1 | grep -q "^usage: kelv-cli"
for program in kelv kelv-cli; do
  if ldd "$bin/$program" | grep -q "not found"; then ldd "$bin/$program"; exit 1; fi
done
set -- "$root"/usr/share/applications/*.desktop
[ $# -eq 1 ] || { echo "launchers: $*"; exit 1; }
desktop=$1
id=$(basename "$desktop" .desktop)
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
test -x "$bin/$exec_line"
test -f "$root/usr/share/icons/hicolor/256x256/apps/$id.png"
test -f "$root/usr/share/doc/kelv/copyright"
for page in kelv kelv-cli; do test -f "$root/usr/share/man/man1/$page.1.gz"; done

# The launcher's program opens its window, in a network namespace of its own
# (the start page may try the service's host) on a virtual display.
home=$root/home
mkdir -p "$home"
HOME=$home NO_AT_BRIDGE=1 unshare --net xvfb-run -a dbus-run-session -- sh -c '
  "$1" 2>/dev/null & pid=$!
  for i in $(seq 1 100); do
    if xdotool search --name "^Kelv$" >/dev/null 2>&1; then kill $pid; wait $pid; exit 0; fi
    kill -0 $pid 2>/dev/null || { echo "kelv ended"; exit 1; }
    sleep 0.3
  done
  kill $pid; echo "no Kelv window"; exit 1' sh "$bin/$exec_line" 2>/dev/null
echo "package $(basename "$deb") checked"
