#!/bin/sh
# Installs the Debian packages that building, running and testing need.
set -eu
here=$(dirname "$0")
pkgs=$(grep -v '^#' "$here/packages.txt" | tr '\n' ' ')
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $pkgs
# The Serbian locale, for the tests that prove stored numbers ignore the desktop's locale.
if ! locale -a 2>/dev/null | grep -qi '^sr_RS.utf8$'; then
  $SUDO sed -i 's/^# *\(sr_RS.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^sr_RS.UTF-8 UTF-8' /etc/locale.gen || echo 'sr_RS.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
