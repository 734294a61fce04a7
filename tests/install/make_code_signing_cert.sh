#!/bin/sh
# Makes a throwaway certificate authority and a code-signing certificate
# issued by it, for the tests of the Authenticode-signed Windows build:
#   DIR/ca.pem            the authority's certificate (what verify trusts)
#   DIR/code-signing.p12  the signing certificate and its key, encrypted with
#                         the password in KELV_SIGN_PASSWORD
# Usage: KELV_SIGN_PASSWORD=... make_code_signing_cert.sh DIR
set -eu
dir=$1
: "${KELV_SIGN_PASSWORD:?the password for the PKCS#12 file}"
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Kelv test code-signing authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca-key.pem" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Kelv test code signing" \
  -keyout "$work/key.pem" -out "$work/request.pem" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=critical,codeSigning" > "$work/extensions"
openssl x509 -req -in "$work/request.pem" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
  -days 3650 -extfile "$work/extensions" -out "$work/cert.pem" 2>/dev/null
printf '%s' "$KELV_SIGN_PASSWORD" | openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
  -certfile "$work/ca.pem" -passout stdin -out "$work/code-signing.p12"
mv "$work/code-signing.p12" "$work/ca.pem" "$dir/"
