#!/bin/sh
# Installs the Debian packages that building, running and testing need.
# With --run: only what building and running the programs needs (scripts/packages-run.txt):
# no test tools, no servers.
set -eu
here=$(dirname "$0")
lists="$here/packages-run.txt $here/packages.txt"
run_only=false
case ${1:-} in
  --run) run_only=true lists="$here/packages-run.txt" ;;
  "") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac
pkgs=$(cat $lists | grep -v '^#' | tr '\n' ' ')
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $pkgs
$run_only && exit 0
# The Serbian locale, for the tests that prove stored numbers ignore the desktop's locale.
if ! locale -a 2>/dev/null | grep -qi '^sr_RS.utf8$'; then
  $SUDO sed -i 's/^# *\(sr_RS.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^sr_RS.UTF-8 UTF-8' /etc/locale.gen || echo 'sr_RS.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
