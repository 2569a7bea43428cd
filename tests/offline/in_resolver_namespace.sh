#!/bin/sh
# Runs a command in a network and mount namespace of its own, where the system resolver knows
# "localhost" from a hosts file and asks nothing but a name server on 127.0.0.1, port 53, which
# the test itself serves. Nothing can leave.
#
#   tests/offline/in_resolver_namespace.sh COMMAND [ARGS...]
set -eu
if [ "${CORVANTA_IN_RESOLVER_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ]; then flags=-nm; else flags=-rnm; fi
  CORVANTA_IN_RESOLVER_NAMESPACE=1 exec unshare $flags "$0" "$@"
fi
ip=/usr/sbin/ip
[ -x "$ip" ] || ip=ip
$ip link set lo up
# One try per query, waited for as long as the resolver allows: a held query stays held until
# the test's name server answers it.
etc=$(mktemp -d)
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$etc/resolv.conf"
printf 'hosts: files dns\n' >"$etc/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$etc/hosts"
for file in resolv.conf nsswitch.conf hosts; do
  mount --bind "$etc/$file" "/etc/$file"
done
rm -r "$etc"
exec "$@"
