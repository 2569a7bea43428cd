#!/bin/sh
# Runs a command inside a new network namespace of its own, made for printer tests: loopback
# up, the virtual printers' private addresses on it, and a default route into loopback so that
# a SYN to any other address is silently dropped (a real connect time-out). Nothing can leave.
#
#   tests/printing/in_namespace.sh COMMAND [ARGS...]
#
# With CORVANTA_PRIVATE_X11=1, or when no DISPLAY is given (nothing outside to reach), the
# namespace also gets its own /tmp/.X11-unix: an X server
# started inside cannot then take over the socket path of a display outside, which it would
# otherwise do (its abstract socket is private to the namespace, its path socket is not).
#
# With CORVANTA_PRIVATE_RUNTIME=1 the namespace also gets a user runtime folder of its own: an
# empty /run/user and a private /tmp/ai.corvanta.client-<uid>, which is where the host then
# finds its single instance. Hosts of cases running side by side do not meet there.
set -eu
[ -n "${DISPLAY:-}" ] || export CORVANTA_PRIVATE_X11=1
if [ "${CORVANTA_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
  if [ "${CORVANTA_PRIVATE_X11:-}" = 1 ] || [ "${CORVANTA_PRIVATE_RUNTIME:-}" = 1 ]; then
    flags="$flags -m"
  fi
  CORVANTA_IN_NAMESPACE=1 exec unshare $flags "$0" "$@"
fi
if [ "${CORVANTA_PRIVATE_X11:-}" = 1 ]; then
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi
if [ "${CORVANTA_PRIVATE_RUNTIME:-}" = 1 ]; then
  [ -d /run/user ] && mount -t tmpfs -o mode=0755 tmpfs /run/user
  runtime=/tmp/ai.corvanta.client-$(id -u)
  mkdir -p -m 0700 "$runtime"
  mount -t tmpfs -o mode=0700 tmpfs "$runtime"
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
