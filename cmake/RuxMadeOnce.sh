#!/bin/bash
# Makes a folder of test data once per build tree (a CTest fixture) and keeps it while its recipe
# stays the same:
#   RuxMadeOnce.sh OUT INPUT... -- COMMAND [ARGUMENT...]
# COMMAND makes the data into the folder that @OUT@ stands for in its arguments, a fresh one
# beside OUT (in OUT.d); OUT then becomes a link to it, switched by one rename. A test of another
# ctest run in the same tree reading OUT meanwhile never sees a folder half made or half removed.
# The recipe is the command line and the contents of the INPUT files (the scripts that make the
# data): a changed one makes the data again, into a new folder. Runs at once take OUT.lock in turn.
set -euo pipefail
out=$1
shift
inputs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  inputs+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: $0 OUT INPUT... -- COMMAND [ARGUMENT...]" >&2; exit 2; }
shift
mkdir -p "$(dirname "$out")"
exec 9> "$out.lock"
flock 9
key=$({ printf '%s\n' "$@"; cat "${inputs[@]}"; } | md5sum | cut -c1-16)
name=${out##*/}.d/$key
made=$out.d/$key
if [ -L "$out" ] && [ "$(readlink "$out")" = "$name" ] && [ -f "$made/.made" ]; then
  exit 0
fi
rm -rf "$made"
mkdir -p "$out.d"
command=()
for word in "$@"; do
  command+=("${word//@OUT@/$made}")
done
"${command[@]}" 9>&-
[ -d "$made" ] || { echo "$0: $1 made no $made" >&2; exit 1; }
touch "$made/.made"
# A folder of the earlier layout (not a link) cannot be replaced by a rename.
if [ -e "$out" ] && [ ! -L "$out" ]; then
  rm -rf "$out"
fi
ln -sfn "$name" "$out.new"
mv -T "$out.new" "$out"
for folder in "$out.d"/*; do
  [ "$folder" = "$made" ] || rm -rf "$folder"
done
