#!/bin/sh
# Stands in for apt-get in the tests' build of the update helper: tells on its standard output
# what it was handed (its arguments, the package's bytes, who may reach the package) and the
# environment it runs in.
set -eu
for argument in "$@"; do
  printf 'argument %s\n' "$argument"
done
for package in "$@"; do :; done
printf 'sha256 %s\n' "$(sha256sum <"$package" | cut -d' ' -f1)"
printf 'file %s\n' "$(stat -c '%u %a' "$package")"
printf 'folder %s\n' "$(stat -c '%u %a' "$(dirname "$package")")"
env | sed 's/^/environment /'
