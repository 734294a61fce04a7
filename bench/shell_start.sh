#!/bin/sh
# Start-up to first paint and whole-tree memory (PSS) of kelv beside a minimal
# WebKitGTK window showing the same start page, alternating, on a virtual
# display inside private namespaces (nothing reaches the network: the page's
# health check fails, as it does offline for both).
# Usage: shell_start.sh BUILD_DIR [ROUNDS]
set -eu
build=$(realpath "$1")
rounds=${2:-7}
here=$(dirname "$(realpath "$0")")
exec "$here/../tests/e2e/isolated" -- sh -eu -c '
  build=$1 rounds=$2
  ip link set lo up
  # The namespaces end with this script, but processes do not: the display
  # and its window manager are ended here however the run ends.
  Xvfb :57 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  display=$!
  trap "kill \$display \${manager:-} 2>/dev/null || true" EXIT
  export DISPLAY=:57 HOME=$(mktemp -d) GTK_A11Y=none NO_AT_BRIDGE=1
  for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  manager=$!
  sleep 0.5
  page=$HOME/index.html
  "$build/bench/bench_print_start_page" > "$page"
  : > $HOME/kelv; : > $HOME/minimal
  for r in $(seq "$rounds"); do
    "$build/bench/bench_first_paint" 1C2024 "$build/bin/kelv" >> $HOME/kelv
    "$build/bench/bench_first_paint" 1C2024 "$build/bench/bench_minimal_webview" "file://$page" >> $HOME/minimal
  done
  median() { sort -n -k"$1" "$2" | awk -v c="$1" "{ v[NR] = \$c } END { print v[int((NR + 1) / 2)] }"; }
  kp=$(median 1 $HOME/kelv); kx=$(median 2 $HOME/kelv)
  mp=$(median 1 $HOME/minimal); mx=$(median 2 $HOME/minimal)
  echo "start page, median of $rounds starts each:"
  echo "  first paint:  kelv $kp ms, minimal WebKitGTK window $mp ms, ratio $(echo "scale=2; $kp / $mp" | bc)"
  echo "  memory (PSS, whole process tree): kelv $kx KiB, minimal $mx KiB, ratio $(echo "scale=2; $kx / $mx" | bc)"
' shell_start "$build" "$rounds"
