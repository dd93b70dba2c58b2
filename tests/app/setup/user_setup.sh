#!/bin/sh
# The user's set-up: `install-deps.sh --run` asks apt for the building and running packages
# only (no server, no X server, no test tool, also among what they pull in), the default asks
# for everything; `run.sh` on a fresh copy of the tree builds only veldra, update and the
# libraries they link before it starts veldra.
# Usage: user_setup.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
list() { grep -v '^#' "$1" | sort; }

# 1. What install-deps.sh asks apt for: stand-ins for apt-get, sudo and locale record it.
mkdir "$work/fake"
cat >"$work/fake/apt-get" <<'SH'
#!/bin/sh
[ "$1" = install ] && shift 3 && printf '%s\n' "$@" | sort >"$APT_LOG"
exit 0
SH
printf '#!/bin/sh\nexec "$@"\n' >"$work/fake/sudo"
printf '#!/bin/sh\necho sr_RS.utf8\n' >"$work/fake/locale"
chmod +x "$work/fake/"*
asked() { PATH="$work/fake:$PATH" APT_LOG="$work/asked" sh "$src/scripts/install-deps.sh" "$@"; cat "$work/asked"; }
run_pkgs=$(asked --run)
[ "$run_pkgs" = "$(list "$src/scripts/packages-run.txt")" ] || fail "--run asks for: $run_pkgs"
all_pkgs=$(asked)
[ "$all_pkgs" = "$(cat "$src/scripts/packages-run.txt" "$src/scripts/packages.txt" | grep -v '^#' | sort)" ] ||
  fail "the default does not ask for everything"
for p in openssh-server xvfb python3-dbf python3-pyftpdlib poppler-utils gnome-keyring; do
  echo "$all_pkgs" | grep -qx "$p" || fail "the default misses $p"
done

# What those packages pull in on a machine with nothing installed (apt's own simulation).
# Every test-only package is refused; python3 comes with the build tools all the same.
forbidden=$( (list "$src/scripts/packages.txt" | grep -vx python3
              printf '%s\n' openssh-server openssh-sftp-server xvfb xserver-common \
                            xserver-xorg-core dbus-daemon) | sort -u)
: >"$work/empty.status"
if apt-get -s -o Dir::State::status="$work/empty.status" install --no-install-recommends \
     $run_pkgs >"$work/sim" 2>&1; then
  sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/sim" | sort >"$work/pulled"
  [ -s "$work/pulled" ] || fail "apt simulated nothing: $(tail -3 "$work/sim")"
  grep -qx qt6-base-dev "$work/pulled" || fail "qt6-base-dev not in the simulation"
  bad=$(echo "$forbidden" | comm -12 - "$work/pulled")
  [ -z "$bad" ] || fail "--run would install: $bad"
  echo "install-deps.sh --run: $(wc -l <"$work/pulled") packages, none for tests or servers"
else
  echo "apt cannot simulate here (no package lists): $(tail -1 "$work/sim")"
fi

# 2. run.sh on a fresh copy of the tree. A stand-in for cmake lets the configure step run and,
#    for the build step, has ninja list every command that building the targets run.sh names
#    takes in that fresh folder (a dry run cannot pass CMake's own re-check of the tree);
#    a stand-in takes the built veldra's place when the script starts it.
tree=$work/tree
mkdir "$tree"
(cd "$src" && git ls-files -z 2>/dev/null | xargs -0 -r cp --parents -t "$tree") ||
  fail "cannot copy the tree"
[ -f "$tree/scripts/run.sh" ] || { echo "SKIP: not a git work tree"; exit 77; }
real_cmake=$(command -v cmake)
cat >"$work/fake/cmake" <<SH
#!/bin/sh
[ "\$1" = --build ] || exec "$real_cmake" "\$@"
dir=\$2 targets= in_targets=false
shift 2
for a in "\$@"; do
  case \$a in
    --target) in_targets=true ;;
    -*) in_targets=false ;;
    *) \$in_targets && targets="\$targets \$a" ;;
  esac
done
echo "TARGETS\$targets" >>"$work/build.log"
ninja -C "\$dir" -t commands \$targets >>"$work/build.log"
mkdir -p "\$dir/bin" && printf '#!/bin/sh\necho STARTED\n' >"\$dir/bin/veldra" && chmod +x "\$dir/bin/veldra"
SH
chmod +x "$work/fake/cmake"
out=$(cd "$tree" && PATH="$work/fake:$PATH" BUILD_DIR=build sh scripts/run.sh 2>&1) ||
  fail "run.sh: $out"
echo "$out" | tail -1 | grep -qx STARTED || fail "run.sh did not start veldra: $out"
built=$(grep -o 'CMakeFiles/[A-Za-z0-9_]*\.dir' "$work/build.log" |
  sed 's|CMakeFiles/\(.*\)\.dir|\1|; s/_autogen$//' | sort -u)
echo "$built" | grep -qx veldra || fail "veldra not built: $(head -3 "$work/build.log")"
echo "$built" | grep -qx update || fail "update not built"
others=$(echo "$built" | grep -vx 'veldra\|update\|veldra_[a-z]*') || true
[ -z "$others" ] || fail "run.sh builds more than the programs and their libraries: $others"
programs=$(grep -o ' -o [^ ]*' "$work/build.log" | grep -v '\.o$' | sort -u | tr '\n' ' ')
[ "$programs" = " -o bin/update  -o bin/veldra " ] || fail "run.sh links: $programs"
if grep -q 'tests/\|bench/' "$work/build.log"; then fail "run.sh builds tests or benchmarks"; fi
echo "run.sh builds: $(echo "$built" | tr '\n' ' ')"
echo "user set-up: ok"
