#!/bin/sh
# Checks that the C++ lines changed since the commit named in scripts/format-base (committed
# and uncommitted changes alike; a moved file counts only with the lines changed in it) follow
# .clang-format. Prints each fault as file:line and fails when there is any. Without that
# commit in the history (a shallow clone) every C++ file is checked.
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "check-format: $CLANG_FORMAT missing (package clang-format)"; exit 1; }
base=$(tr -d ' \n' < scripts/format-base)
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git cat-file -e "$base^{commit}" 2>/dev/null; then
    # One line per file: the path, then --lines=first:last for each changed range.
    git diff -M -U0 --no-color --no-ext-diff --diff-filter=AMR "$base" -- '*.cpp' '*.h' | awk '
        /^\+\+\+ b\// { if (f != "" && r != "") print f r; f = substr($0, 7); r = ""; next }
        /^@@ / {
            split($3, a, ","); start = substr(a[1], 2); n = (a[2] == "") ? 1 : a[2]
            if (n > 0) r = r " --lines=" start ":" (start + n - 1)
        }
        END { if (f != "" && r != "") print f r }' > "$list"
    scope="lines changed since $base"
else
    git ls-files '*.cpp' '*.h' > "$list"
    scope="every C++ file ($base is not in this clone's history)"
fi
faults=0
while read -r file ranges; do
    # shellcheck disable=SC2086
    "$CLANG_FORMAT" --dry-run -Werror $ranges "$file" || faults=1
done < "$list"
if [ "$faults" -ne 0 ]; then
    echo "check-format: $scope are not formatted as .clang-format says."
    if [ -s "$list" ] && git cat-file -e "$base^{commit}" 2>/dev/null; then
        echo "Format them with: git clang-format -f $base   (changed lines only)"
    else
        echo "Fetch the whole history (git fetch --unshallow) to check changed lines only."
    fi
    exit 1
fi
echo "check-format: $scope are formatted"
