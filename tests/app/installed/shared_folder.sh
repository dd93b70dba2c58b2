#!/bin/sh
# One data folder for the users of a shop, set up as the README's administrator section says:
# a group, the users in it, a set-group-id folder of that group (chmod 2770) and
# /etc/veldra/aplik.ini naming it. Two real users of the group (made here, as root, in a mount
# namespace of the test's own whose /etc is a scratch overlay: the machine's accounts and /etc
# stay as they were) work the installed program in turn with different umasks: the first makes
# the tables and loads a journal, the second loads it and renames a secure element, the first
# loads again. Every invoice is stored once, the name once, nothing is said about rights, and
# what the program made in the folder belongs to the group and is writable by it. The same
# with a folder shared through ACLs alone. Then bad set-ups: ACLs without default entries,
# settings that cannot be read, a missing folder, a folder of another group, a table the group
# may not write (beside a note it may only read): a message naming the file or folder, and
# nothing made.
# Usage: shared_folder.sh BUILD_DIR DRIVER JOURNAL
set -eu
build=$1 driver=$2 journal=$3

if [ -z "${VELDRA_SHARED_NS:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: making users needs root"; exit 77; }
  unshare -m true 2>/dev/null || { echo "SKIP: no mount namespace here"; exit 77; }
  VELDRA_SHARED_NS=1 exec unshare -m --propagation private sh "$0" "$@"
fi

work=$(mktemp -d)
chmod 755 "$work"
cleanup() { umount /etc 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/etc-upper" "$work/etc-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc ||
  { echo "SKIP: /etc cannot be overlaid here"; exit 77; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$driver" "$prefix/bin/veldra-driver"
# An aplik.ini beside the executable comes after /etc/veldra/aplik.ini.
printf '[Setup]\r\nAPLIK_PATH=%s/nema/\r\n' "$work" >"$prefix/bin/aplik.ini"

# The README's recipe (users made first: a shop's accounts exist already).
shop=vldr-radnja$$ u1=vldr-pera$$ u2=vldr-mika$$ data=$work/srv/veldra
for u in "$u1" "$u2"; do
  useradd -M -d "$work/home-$u" -s /bin/sh "$u"
  mkdir -p "$work/home-$u" "$work/home-$u/run"
  chmod 700 "$work/home-$u/run"
  cp "$journal" "$work/home-$u/"
  chown -R "$u:$u" "$work/home-$u"
done
groupadd "$shop"
usermod -aG "$shop" "$u1"
usermod -aG "$shop" "$u2"
mkdir -p "$data"
chgrp "$shop" "$data"
chmod 2770 "$data"
mkdir -p /etc/veldra
printf '[Setup]\nAPLIK_PATH=%s/\n' "$data" >/etc/veldra/aplik.ini

# user, umask, then the driver's arguments after the journal.
run() {
  u=$1 mask=$2; shift 2
  home=$work/home-$u
  setpriv --reuid="$u" --regid="$u" --init-groups -- env -i PATH=/usr/bin:/bin HOME="$home" \
    XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen sh -c 'umask $0; exec "$@"' "$mask" \
    "$prefix/bin/veldra-driver" "$home/$(basename "$journal")" "$@"
}
quiet_run() {
  out=$(run "$@" 2>&1) || fail "$1: $out"
  # The one message expected: the driver's font change takes effect at the next start.
  echo "$out" | grep '^MSG' | grep -v '^MSG Restartujte aplikaciju' && fail "$1 was told: $out"
  echo "$out" | grep -q '^NO ROW' && fail "$1 found no row to rename: $out"
  return 0
}
quiet_run "$u1" 077
quiet_run "$u2" 022 AB12CD34 "Kasa Đurđevo"
quiet_run "$u1" 077

# What the program made in the shared folder: the group's, writable by it.
shop_gid=$(getent group "$shop" | cut -d: -f3)
[ -d "$data/VELDBAZE" ] || fail "no VELDBAZE in $data"
n=0
for f in "$data/VELDBAZE" "$data/VELDBAZE/"*; do
  n=$((n + 1))
  set -- $(stat -c '%g %a' "$f")
  [ "$1" = "$shop_gid" ] || fail "$f belongs to group $1"
  [ $(( 0$2 & 060 )) = $(( 060 )) ] || fail "$f has rights $2"
done
[ $(( 0$(stat -c %a "$data/VELDBAZE") & 02070 )) = $(( 02070 )) ] ||
  fail "VELDBAZE has rights $(stat -c %a "$data/VELDBAZE")"
[ $n -ge 5 ] || fail "tables missing: $(ls "$data/VELDBAZE")"
# The users' own folders stay private.
for u in "$u1" "$u2"; do
  tmp=$work/home-$u/.cache/veldra/TMP
  [ -d "$tmp" ] || fail "no work folder $tmp"
  [ $(( 0$(stat -c %a "$tmp") & 020 )) = 0 ] || fail "$tmp is group-writable"
done

check_rows() { # data folder
/usr/bin/python3 - "$1/VELDBAZE" "$journal" <<'PY' || fail "the stored rows in $1 are not right"
import sys, dbf, xml.etree.ElementTree as ET
folder, journal = sys.argv[1], sys.argv[2]
want = sorted((i.findtext('RequestedBy'), i.findtext('InvoiceNumber'))
              for i in ET.parse(journal).getroot().iter('Invoice')
              if ' ' in i.findtext('SDCTime_ServerTimeZone'))
t = dbf.Table(folder + '/FISKALNI.DBF', codepage='utf8'); t.open(dbf.READ_ONLY)
got = sorted((r['be'].strip(), r['inv_number'].strip()) for r in t)
assert got == want, (got, want)
z = dbf.Table(folder + '/ZAPAMTI.DBF', codepage='utf8'); z.open(dbf.READ_ONLY)
names = [(r['sta'].strip(), r['staro'].strip(), r['novo'].strip()) for r in z]
assert names == [('BE', 'AB12CD34', 'Kasa Đurđevo')], names
print('stored once:', len(got), 'invoices and', len(names), 'name')
PY
}
check_rows "$data"
# A note of the administrator's beside the tables, which the users may only read, is not the
# program's business: both start and work as before.
printf 'Deljeni podaci radnje.\n' >"$data/VELDBAZE/napomena.txt"
chmod 444 "$data/VELDBAZE/napomena.txt"
quiet_run "$u2" 022

# A folder shared through ACLs only (no group of the shop): with default ACLs for both users
# their work goes together as well; with the users' access entries alone, what the first made
# is not the second's to write, and the second is told which file.
acl_run() { printf '[Setup]\nAPLIK_PATH=%s/\n' "$1" >/etc/veldra/aplik.ini; }
if command -v setfacl >/dev/null && mkdir -m 0770 "$work/acl" &&
   setfacl -m "u:$u1:rwx,u:$u2:rwx" "$work/acl" 2>/dev/null; then
  setfacl -d -m "u:$u1:rwx,u:$u2:rwx" "$work/acl"
  acl_run "$work/acl"
  quiet_run "$u1" 077
  quiet_run "$u2" 022 AB12CD34 "Kasa Đurđevo"
  quiet_run "$u1" 077
  check_rows "$work/acl"
  mkdir -m 0770 "$work/acl-only"
  setfacl -m "u:$u1:rwx,u:$u2:rwx" "$work/acl-only"
  acl_run "$work/acl-only"
  quiet_run "$u1" 077
  expect_stop_early=1
else
  echo "no ACLs here (package acl, a file system with ACLs): those set-ups are not tried"
fi

# Bad set-ups: a message naming the file or folder, a clean stop, nothing made.
expect_stop() { # user, expected message start, expected name in it
  set +e
  out=$(run "$1" 022 2>&1); rc=$?
  set -e
  [ $rc = 1 ] || fail "exit $rc: $out"
  echo "$out" | grep -q "^MSG $2" || fail "no message \"$2\": $out"
  echo "$out" | grep -qF "$3" || fail "not named: $3: $out"
}
if [ -n "${expect_stop_early:-}" ]; then
  expect_stop "$u2" "U folder se ne može pisati:" "$work/acl-only/VELDBAZE/"
fi
printf '[Setup]\nAPLIK_PATH=%s/\n' "$data" >/etc/veldra/aplik.ini
chmod 600 /etc/veldra/aplik.ini
expect_stop "$u1" "Podešavanja se ne mogu pročitati:" /etc/veldra/aplik.ini
chmod 644 /etc/veldra/aplik.ini
printf '[Setup]\nAPLIK_PATH=%s/nestalo/\n' "$work" >/etc/veldra/aplik.ini
expect_stop "$u1" "Folder sa podacima ne postoji:" "$work/nestalo/"
mkdir -m 2770 "$work/tudji"
printf '[Setup]\nAPLIK_PATH=%s/tudji/\n' "$work" >/etc/veldra/aplik.ini
expect_stop "$u1" "U folder se ne može pisati:" "$work/tudji/"
[ -z "$(ls -A "$work/tudji")" ] || fail "made in a folder of another group: $(ls -A "$work/tudji")"
# A table made without the group's right to write (by an older program, by hand).
printf '[Setup]\nAPLIK_PATH=%s/\n' "$data" >/etc/veldra/aplik.ini
chmod 640 "$data/VELDBAZE/FISKALNI.DBF"
expect_stop "$u2" "U fajl se ne može pisati:" "$data/VELDBAZE/FISKALNI.DBF"
echo "shared folder: ok"
