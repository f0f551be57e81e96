#!/usr/bin/env bash
# Gives the network namespace it runs in (a fresh one, made by its caller) a
# local network of its own and an Avahi daemon on it, never touching the
# machine's own interfaces or its system bus:
#   - a veth pair, qmv0 (10.213.0.1/24) and qmv1 (10.213.0.2/24);
#   - a D-Bus daemon with a permissive system-bus configuration of its own,
#     listening in DIR;
#   - avahi-daemon on the system bus, on qmv0 alone, IPv4 only, with its own
#     /run in a private mount namespace.
# Prints "bus ADDRESS" once the bus answers, then runs until its standard
# input ends or it is signalled; then it takes everything down again. The
# daemons die with it even when it is killed.
#
#   avahi-netns.sh DIR
set -euo pipefail

dir=$1
children=()

cleanup() {
    trap - EXIT INT TERM
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${children[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ip link del qmv0 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip link set lo up
ip link add qmv0 type veth peer name qmv1
ip addr add 10.213.0.1/24 dev qmv0
ip addr add 10.213.0.2/24 dev qmv1
ip link set qmv0 up
ip link set qmv1 up

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=quelmir-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=qmv0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

mkfifo "$dir/address"
setpriv --pdeathsig KILL dbus-daemon --nofork --config-file="$dir/bus.conf" \
    --print-address=3 3>"$dir/address" &
children+=($!)
read -r -t 20 address <"$dir/address"
export DBUS_SYSTEM_BUS_ADDRESS=$address

# The daemon's pid file and socket go to a /run of its own.
setpriv --pdeathsig KILL unshare --mount --propagation private \
    sh -c 'mount -t tmpfs quelmir-avahi /run && mkdir /run/avahi-daemon &&
           exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits' \
    sh "$dir/avahi-daemon.conf" &
children+=($!)

echo "bus $address"
# Until the caller closes standard input (or goes).
read -r _ || true
