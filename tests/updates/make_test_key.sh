#!/bin/sh
# Makes the minisign key pair that the tests' build of the update helper trusts, and a header
# with its public key as the helper's settings carry it. A key of the build's own: the private
# key never leaves the build folder and no packaged program trusts it.
#
#   make_test_key.sh OUT_DIR
set -eu
out=$1
mkdir -p "$out"
rm -f "$out/test.pub" "$out/test.key"
minisign -G -W -p "$out/test.pub" -s "$out/test.key" >/dev/null
printf '#pragma once\n\ninline constexpr const char* kTestUpdaterPublicKey = "%s";\n' \
  "$(base64 -w0 "$out/test.pub")" >"$out/test_update_key.hpp"
