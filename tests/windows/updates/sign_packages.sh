#!/bin/sh
# Signs each FILE with the minisign secret KEY (no password), writing FILE.minisig and
# FILE.sig64, the base64 text of the signature file that an update manifest carries.
#
#   sign_packages.sh KEY FILE...
set -eu
key=$1
shift
for file in "$@"; do
  rm -f "$file.minisig"
  minisign -S -s "$key" -m "$file" -x "$file.minisig" >/dev/null
  base64 -w0 "$file.minisig" >"$file.sig64"
done
