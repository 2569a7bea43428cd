#!/bin/sh
# Runs a command inside a new network namespace of its own, made for printer tests: loopback
# up, the virtual printers' private addresses on it, and a default route into loopback so that
# a SYN to any other address is silently dropped (a real connect time-out). Nothing can leave.
#
#   tests/printing/in_namespace.sh COMMAND [ARGS...]
set -eu
if [ "${CORVANTA_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
  CORVANTA_IN_NAMESPACE=1 exec unshare $flags "$0" "$@"
fi
ip=/usr/sbin/ip
[ -x "$ip" ] || ip=ip
# An Ethernet-sized MTU, as on a shop network: loopback's 64 KiB frames would let a whole
# ticket sit in socket buffers and hide a printer that stopped reading.
$ip link set lo mtu 1500
$ip link set lo up
for n in 10 11 12 13 14 15 16 17 18 19 20; do
  $ip addr add 192.168.77.$n/32 dev lo
done
$ip addr add fe80::77/64 dev lo
$ip route add default dev lo
exec "$@"
