#!/bin/sh
# Authenticode-signs a Windows program in place, SHA-256, with the vendor's
# code-signing certificate (called by the build for kelv.exe and
# kelv-cli.exe, and by makensis for the uninstaller and Kelv-Setup.exe).
#   sign-authenticode.sh [--timestamp URL] PKCS12 PUBLISHER-URL FILE
# --timestamp adds an RFC 3161 time stamp from that server. The certificate's
# password comes from KELV_SIGN_PASSWORD (set, even if empty, for a file
# without one), never from the command line, where any user could read it.
set -eu
timestamp=""
if [ "$1" = --timestamp ]; then timestamp=$2; shift 2; fi
pkcs12=$1 publisher=$2 file=$3
if [ -z "${KELV_SIGN_PASSWORD+set}" ]; then
  echo "sign-authenticode: KELV_SIGN_PASSWORD is not set (the password of $pkcs12; empty for none)" >&2
  exit 2
fi
signed="$file.signing"
trap 'rm -f "$signed"' EXIT
set -- sign -pkcs12 "$pkcs12" -h sha256 -n Kelv -i "$publisher"
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
if [ -n "$KELV_SIGN_PASSWORD" ]; then set -- "$@" -readpass /dev/stdin; else set -- "$@" -pass ""; fi
if ! printf '%s' "$KELV_SIGN_PASSWORD" | osslsigncode "$@" -in "$file" -out "$signed" >/dev/null; then
  echo "sign-authenticode: could not sign $file" >&2
  exit 1
fi
# Written back over the same file (not renamed over it): makensis reads the
# uninstaller back from the temporary file it named.
cat "$signed" > "$file"
