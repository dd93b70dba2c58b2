#!/bin/sh
# Prepares a release of veldra for the update server.
#
#   publish-release.sh --new-key <private-key.pem>
#       makes the publisher's Ed25519 key pair (keep the file secret, off the build machines)
#       and prints the public key for -DVELDRA_PUBLISHER_KEY=<hex>.
#   publish-release.sh <private-key.pem> <executable> <version> <out-dir>
#       writes into <out-dir> what goes into the server folder "veldra": the executable under
#       its lower-case name, ver.txt, <name>.sfv (CRC-32 list) and <name>.manifest (version,
#       name, size and SHA-256 of the executable, signed with the publisher's key).
#       Refuses an executable whose own version is not <version>, and one built without the
#       public key of <private-key.pem>.
set -eu

pubhex() {
    openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n'
    echo
}

if [ "${1:-}" = "--new-key" ] && [ $# -eq 2 ]; then
    umask 077
    openssl genpkey -algorithm ed25519 -out "$2"
    printf 'VELDRA_PUBLISHER_KEY='
    pubhex "$2"
    exit 0
fi

if [ $# -ne 4 ]; then
    echo "usage: $0 --new-key <key.pem> | $0 <key.pem> <executable> <version> <out-dir>" >&2
    exit 2
fi

key=$1 exe=$2 version=$3 out=$4
name=$(basename "$exe" | tr 'A-Z' 'a-z')

# What the build says of itself (a line the program carries for this script).
info=$(LC_ALL=C grep -a -o 'VELDRA-BUILD-INFO version=[!-~]* key=[0-9a-fA-F]* END' "$exe" | head -n 1 || true)
if [ -z "$info" ]; then
    echo "$exe: not a veldra build (no build information found)" >&2
    exit 1
fi
built_version=$(printf '%s\n' "$info" | sed 's/^VELDRA-BUILD-INFO version=\([^ ]*\) key=.*/\1/')
built_key=$(printf '%s\n' "$info" | sed 's/.* key=\([0-9a-fA-F]*\) END$/\1/' | tr 'A-F' 'a-f')
if [ "$built_version" != "$version" ]; then
    echo "$exe is version $built_version, not $version: set project(VERSION) and rebuild" >&2
    exit 1
fi
if [ -z "$built_key" ]; then
    echo "$exe was built without the publisher key (-DVELDRA_PUBLISHER_KEY): it would refuse every update" >&2
    exit 1
fi
if [ "$built_key" != "$(pubhex "$key")" ]; then
    echo "$exe carries another publisher key than $key" >&2
    exit 1
fi

mkdir -p "$out"
cp "$exe" "$out/$name"
printf '%s' "$version" > "$out/ver.txt"
crc=$(/usr/bin/python3 -c 'import sys, zlib
with open(sys.argv[1], "rb") as f: print("%08X" % (zlib.crc32(f.read()) & 0xFFFFFFFF))' "$out/$name")
printf '%s %s\r\n' "$name" "$crc" > "$out/$name.sfv"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$(wc -c < "$out/$name" | tr -d ' ')
sha=$(sha256sum "$out/$name" | cut -d ' ' -f 1)
printf 'veldra-manifest 1\nversion=%s\nfile=%s\nsize=%s\nsha256=%s\n' "$version" "$name" "$size" "$sha" > "$work/body"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/body" -out "$work/sig"
# check the signature with the public half before it leaves this machine
openssl pkey -in "$key" -pubout -out "$work/pub"
openssl pkeyutl -verify -pubin -inkey "$work/pub" -rawin -in "$work/body" -sigfile "$work/sig" >/dev/null
{ cat "$work/body"; printf 'signature=%s\n' "$(od -An -tx1 "$work/sig" | tr -d ' \n')"; } > "$out/$name.manifest"
rm -f "$out/$name.sig"
printf 'published %s %s (CRC-32 %s, SHA-256 %s), public key %s\n' "$name" "$version" "$crc" "$sha" "$built_key"
