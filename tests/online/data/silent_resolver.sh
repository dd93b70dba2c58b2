#!/bin/sh
# Runs a program in a network namespace of its own whose name server takes every question and
# never answers, asked with "options timeout:30 attempts:5": a captive Wi-Fi, a broken VPN.
# The program learns the name to use from VELDRA_SILENT_RESOLVER. Needs root and `ip`;
# answers 77 (skipped) where a namespace cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
name=azuriranje.veldra.test
[ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1 || { echo "needs root and ip: skipped"; exit 77; }
ns=veldra-dns-$$
scratch=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
ip netns add "$ns" || { echo "no network namespace: skipped"; exit 77; }
mkdir -p "/etc/netns/$ns"
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' >"/etc/netns/$ns/resolv.conf"
ip netns exec "$ns" ip link set lo up || exit 1
ip netns exec "$ns" /usr/bin/python3 "$here/silentdns.py" "$scratch/ready" &
pid=$!
i=0
while [ ! -s "$scratch/ready" ]; do
    i=$((i + 1))
    [ "$i" -gt 100 ] && { echo "the silent name server did not start"; exit 1; }
    sleep 0.1
done
# The resolver must really keep a lookup waiting, or the test shows nothing.
timeout 3 ip netns exec "$ns" getent hosts "$name"
rc=$?
[ "$rc" -eq 124 ] || { echo "the lookup ended ($rc) within 3 s: the resolver is not silent"; exit 1; }
ip netns exec "$ns" env VELDRA_SILENT_RESOLVER="$name" "$@"
exit $?
