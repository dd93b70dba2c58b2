#!/bin/sh
# Installs the build into a scratch prefix and runs the installed program as a user who
# cannot write that prefix (as root: the account "nobody" through setpriv), headless.
# Checks that tables, the report and the settings land in that user's XDG folders, that
# nothing is written under the prefix, and that bad folders give a message and a clean stop,
# while a read-only file of someone else's beside the tables does not matter.
# Usage: installed_tree.sh BUILD_DIR DRIVER JOURNAL
set -eu
build=$1 driver=$2 journal=$3

work=$(mktemp -d)
chmod 755 "$work"
# Every program this script starts runs in a process group of its own, noted here, and is
# ended with its whole group whatever way the script ends.
groups=
end_group() { kill -KILL "-$1" 2>/dev/null || true; }
cleanup() {
  for g in $groups; do end_group "$g"; done
  chmod -R u+w "$work" 2>/dev/null || true; rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
desktop-file-validate "$prefix/share/applications/veldra.desktop"
for f in bin/veldra bin/update share/icons/hicolor/48x48/apps/veldra.png \
         share/icons/hicolor/scalable/apps/veldra.svg; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# The driver works the same program code from the installed program's folder.
cp "$driver" "$prefix/bin/veldra-driver"

if [ "$(id -u)" = 0 ]; then
  uid=65534 gid=65534
  as_user() { setpriv --reuid=$uid --regid=$gid --clear-groups -- "$@"; }
else
  uid=$(id -u) gid=$(id -g)
  as_user() { "$@"; }
  chmod -R a-w "$prefix"
fi
login=$(getent passwd "$uid" | cut -d: -f1)
listing() { (cd "$prefix" && find . -printf '%p %s %T@\n' | sort); }
before=$(listing)

# A fresh home for each run; the rest of the environment is what a desktop session gives.
new_home() {
  home=$work/home$1
  mkdir -p "$home"
  cp "$journal" "$home/"
  chown -R "$uid:$gid" "$home"
}
run() { # home, extra env..., then the program and its arguments
  h=$1; shift
  as_user env -i PATH=/usr/bin:/bin HOME="$h" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
}
journal_in() { echo "$1/$(basename "$journal")"; }

# 1. The whole road: load, PDF report, settings.
new_home 1
out=$(run "$home" "$prefix/bin/veldra-driver" "$(journal_in "$home")" 2>&1) || fail "driver: $out"
echo "$out"
data=$home/.local/share/veldra
for f in VELDBAZE/ZAPAMTI.DBF VELDBAZE/FISKALNI.DBF VELDBAZE/FISKALNI.cdx; do
  [ -s "$data/$f" ] || fail "no $data/$f"
done
pdf=$(echo "$out" | sed -n 's/^OPENED //p' | head -1)
case $pdf in "$home/.cache/veldra/TMP/"*.pdf) ;; *) fail "report not in the cache folder: $pdf" ;; esac
head -c 5 "$pdf" | grep -q '%PDF-' || fail "not a PDF: $pdf"
grep -q 'VEL_FONT=        14' "$home/.config/veldra/$login.ini" || fail "settings not in $home/.config/veldra/$login.ini"
[ ! -e "$data/_ERROR.TXT" ] || fail "error log written: $(cat "$data/_ERROR.TXT")"
/usr/bin/python3 - "$data/VELDBAZE/FISKALNI.DBF" <<'PY' || fail "python3-dbf cannot read the stored invoices"
import sys, dbf
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)
assert len(t) > 0, "no rows"
PY

# 1b. A file of the administrator's in VELDBAZE that the user may only read (root's, when run
#     as root) is not the program's business: the window opens and nothing is said. A table
#     of the program's own that the user cannot write is still named, and the start stops.
note=$data/VELDBAZE/napomena.txt
printf 'Kopija od 1. juna, ne menjati.\n' >"$note"
chmod 444 "$note"
out=$(run "$home" "$prefix/bin/veldra-driver" "$(journal_in "$home")" 2>&1) || fail "read-only note: $out"
echo "$out" | grep '^MSG' | grep -v '^MSG Restartujte aplikaciju' && fail "read-only note: told: $out"
table=$data/VELDBAZE/ZAPAMTI.cdx
[ "$(id -u)" = 0 ] && chown 0:0 "$table"
chmod 444 "$table"
set +e
out=$(run "$home" "$prefix/bin/veldra-driver" "$(journal_in "$home")" 2>&1); rc=$?
set -e
[ $rc = 1 ] || fail "read-only table: exit $rc: $out"
echo "$out" | grep -q "^MSG U fajl se ne može pisati:" || fail "read-only table: no message: $out"
echo "$out" | grep -qx "$table" || fail "read-only table not named: $out"
echo "$out" | grep -qF napomena && fail "the note named: $out"

# 2. The installed veldra itself starts and makes its tables in the user's data folder. It
#    runs in a session of its own; its process id, which is its group's, is noted by the
#    shell that becomes it.
new_home 2
run "$home" setsid sh -c 'echo $$ >"$0"; exec "$@"' "$home/veldra.pid" "$prefix/bin/veldra" \
  >"$work/veldra.out" 2>&1 &
starter=$!
n=0
until [ -s "$home/veldra.pid" ] || [ $n -ge 100 ]; do sleep 0.1; n=$((n + 1)); done
pid=$(cat "$home/veldra.pid" 2>/dev/null) || fail "veldra did not start: $(cat "$work/veldra.out")"
groups="$groups $pid"
n=0
until [ -s "$home/.local/share/veldra/VELDBAZE/FISKALNI.cdx" ] || [ $n -ge 600 ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1; n=$((n + 1))
done
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "veldra ended at start: $(cat "$work/veldra.out")"
# The program and everything it started end with its group; none of them is left.
kill -TERM "-$pid" 2>/dev/null || true
n=0
while [ -n "$(ps -e -o pgid= | awk -v g="$pid" '$1 == g')" ] && [ $n -lt 50 ]; do
  sleep 0.1; n=$((n + 1))
done
end_group "$pid"
wait "$starter" 2>/dev/null || true
sleep 0.2
left=$(ps -e -o pid=,pgid=,args= | awk -v g="$pid" '$1 == g || $2 == g')
[ -z "$left" ] || fail "processes left after veldra: $left"
left=$(ps -e -o pid=,args= | grep -F "$prefix/" | grep -v grep || true)
[ -z "$left" ] || fail "installed programs left running: $left"
[ -s "$home/.local/share/veldra/VELDBAZE/FISKALNI.DBF" ] || fail "installed veldra made no tables"

# 3. Bad XDG values fall back to the home folder's defaults: a relative path is ignored,
#    a folder the user cannot write is passed over.
new_home 3
out=$(run "$home" XDG_DATA_HOME=rel/data XDG_CONFIG_HOME="$prefix/cfg" XDG_CACHE_HOME=/proc/x \
  "$prefix/bin/veldra-driver" "$(journal_in "$home")" 2>&1) || fail "bad XDG values: $out"
[ -s "$home/.local/share/veldra/VELDBAZE/FISKALNI.DBF" ] || fail "relative XDG_DATA_HOME not ignored"
[ -s "$home/.config/veldra/$login.ini" ] || fail "unwritable XDG_CONFIG_HOME not passed over"
ls "$home/.cache/veldra/TMP/"*.pdf >/dev/null || fail "unusable XDG_CACHE_HOME not passed over"

# 4. A home the user cannot write: a message naming the folder and a clean stop.
set +e
out=$(run "$prefix" "$prefix/bin/veldra-driver" "$journal" 2>&1); rc=$?
set -e
[ $rc = 1 ] || fail "unwritable home: exit $rc: $out"
echo "$out" | grep -q "^MSG U folder se ne može pisati:" || fail "unwritable home: no message: $out"
echo "$out" | grep -qx "$prefix/.local/share/veldra/" || fail "unwritable home: folder not named: $out"

[ "$(listing)" = "$before" ] || fail "files written under the install prefix"

# 5. An administrator's aplik.ini beside the executable naming a data folder that is missing.
chmod u+w "$prefix/bin"
printf '[Setup]\r\nAPLIK_PATH="%s/nema/deljeno"\r\n' "$work" >"$prefix/bin/aplik.ini"
new_home 5
set +e
out=$(run "$home" "$prefix/bin/veldra-driver" "$(journal_in "$home")" 2>&1); rc=$?
set -e
[ $rc = 1 ] || fail "missing APLIK_PATH: exit $rc: $out"
echo "$out" | grep -q "^MSG Folder sa podacima ne postoji:" || fail "missing APLIK_PATH: $out"
echo "$out" | grep -q "$work/nema/deljeno/" || fail "missing APLIK_PATH not named: $out"
echo "installed tree: ok"
