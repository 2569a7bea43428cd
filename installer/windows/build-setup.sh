#!/usr/bin/env bash
# Makes the Windows installer from a folder holding the built program and the DLLs beside it:
#
#   installer/windows/build-setup.sh VERSION SOURCE_DIR OUTFILE
#
# The build (cmake/windows_build.cmake) and the installer's tests both make it this way.
# MAKENSIS names the compiler when it is not the makensis on the PATH.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 VERSION SOURCE_DIR OUTFILE" >&2
  exit 2
fi
version=$1
source_dir=$(cd "$2" && pwd)
outfile=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

# The version resource takes four numbers; a pre-release suffix stays in the shown version.
if [[ ! $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)([-+][0-9A-Za-z.+-]*)?$ ]]; then
  echo "$0: the version \"$version\" is not MAJOR.MINOR.PATCH[-suffix]" >&2
  exit 2
fi
file_version=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0

for file in corvanta-host.exe WebView2Loader.dll libsodium.dll; do
  if [ ! -f "$source_dir/$file" ]; then
    echo "$0: $source_dir/$file is missing" >&2
    exit 1
  fi
done

# What it ships may need only Windows' own libraries, the C runtime every Windows 10 has, the
# Visual C++ runtime the setup checks for, and one another: anything else (a library of the
# build machine's compiler, say) would be missing on a till.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "$0: no $objdump to check what the files need" >&2; exit 1; }
for file in corvanta-host.exe WebView2Loader.dll libsodium.dll; do
  imports=$("$objdump" -p "$source_dir/$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  foreign=$(printf '%s\n' "$imports" | sed 's/\.dll$//I' | grep -v -i -x -E \
    'advapi32|bcrypt|crypt32|gdi32|kernel32|msvcrt|ole32|oleaut32|shell32|shlwapi|user32|winspool\.drv|ws2_32|secur32|version|api-ms-win-crt-[a-z0-9-]+|vcruntime140|libsodium|webview2loader' || true)
  if [ -n "$foreign" ]; then
    echo "$0: $file needs libraries that are neither Windows' own nor shipped:" $foreign >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$outfile")"
# -NOCD: the script's paths are the ones given here, whatever the folder makensis runs in;
# -WX: a warning is a mistake in the script.
payload_kb=$(du -skL "$source_dir/corvanta-host.exe" "$source_dir/WebView2Loader.dll" \
  "$source_dir/libsodium.dll" | awk '{ total += $1 } END { print total + 1024 }')
exec "${MAKENSIS:-makensis}" -V2 -WX -NOCD -INPUTCHARSET UTF8 \
  "-DVERSION=$version" "-DFILE_VERSION=$file_version" "-DPAYLOAD_KB=$payload_kb" \
  "-DSOURCE_DIR=$source_dir" "-DOUTFILE=$outfile" \
  "$here/corvanta.nsi"
