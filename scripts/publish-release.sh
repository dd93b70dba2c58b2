#!/bin/sh
# Prepares a release of veldra for the update server.
#
#   publish-release.sh --new-key <private-key.pem>
#       makes the publisher's Ed25519 key pair (keep the file secret, off the build machines)
#       and prints the public key for -DVELDRA_PUBLISHER_KEY=<hex>.
#   publish-release.sh <private-key.pem> <executable> <version> <out-dir>
#       writes into <out-dir> what goes into the server folder "veldra":
#       the executable under its lower-case name, ver.txt, <name>.sfv (CRC-32 list) and
#       <name>.sig (the publisher's signature over the whole executable).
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
mkdir -p "$out"
cp "$exe" "$out/$name"
printf '%s' "$version" > "$out/ver.txt"
crc=$(/usr/bin/python3 -c 'import sys, zlib
with open(sys.argv[1], "rb") as f: print("%08X" % (zlib.crc32(f.read()) & 0xFFFFFFFF))' "$out/$name")
printf '%s %s\r\n' "$name" "$crc" > "$out/$name.sfv"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$out/$name" -out "$out/$name.sig"

# check what was written with the public half before it leaves this machine
pub=$(mktemp)
trap 'rm -f "$pub"' EXIT
openssl pkey -in "$key" -pubout -out "$pub"
openssl pkeyutl -verify -pubin -inkey "$pub" -rawin -in "$out/$name" -sigfile "$out/$name.sig" >/dev/null
printf 'published %s %s (CRC-32 %s), public key ' "$name" "$version" "$crc"
pubhex "$key"
