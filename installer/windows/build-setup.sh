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

# The program may need only the system's libraries and the ones shipped beside it: a library
# of the build machine's compiler that it needs would be missing on every till.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
foreign=$("$objdump" -p "$source_dir/corvanta-host.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  grep -i -E '^(lib(stdc\+\+|gcc|winpthread)|libssp)' || true)
if [ -n "$foreign" ]; then
  echo "$0: corvanta-host.exe needs libraries that are not shipped: $foreign" >&2
  exit 1
fi

mkdir -p "$(dirname "$outfile")"
# -NOCD: the script's paths are the ones given here, whatever the folder makensis runs in;
# -WX: a warning is a mistake in the script.
exec "${MAKENSIS:-makensis}" -V2 -WX -NOCD -INPUTCHARSET UTF8 \
  "-DVERSION=$version" "-DFILE_VERSION=$file_version" \
  "-DSOURCE_DIR=$source_dir" "-DOUTFILE=$outfile" \
  "$here/corvanta.nsi"
