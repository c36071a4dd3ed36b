#!/bin/sh
# Runs one desktop test entry in folders of its own, made fresh for this run of it:
#   NDTestHome.sh HOMES RUNTIMES NAME COMMAND [ARGUMENT...]
# HOME (HOMES/NAME.PID.XXXXXX) with XDG_CONFIG_HOME under it, and XDG_RUNTIME_DIR and TMPDIR under
# RUNTIMES/PID.XXXXXX: the settings store, the single-instance socket, lock files and the keyring
# a run leaves behind are never seen by the next run of the entry (ctest --repeat) nor by a
# second ctest run in the same build tree. A socket's path holds at most 107 bytes, so RUNTIMES
# is a short folder under /tmp. The folders go after a passing run; a failing run's stay for a
# look until the next ctest run's sweep:
#   NDTestHome.sh --sweep HOMES RUNTIMES
# removes the folders whose run (the PID in the name) has ended, and nothing of a run still going.
set -eu
if [ "$1" = --sweep ]; then
  for root in "$2" "$3"; do
    [ -d "$root" ] || continue
    for folder in "$root"/*; do
      [ -e "$folder" ] || continue
      name=${folder##*/}
      if [ "$root" = "$2" ]; then
        pid=${name%.*}
        pid=${pid##*.}
      else
        pid=${name%%.*}
      fi
      case $pid in
        '' | *[!0-9]*) ;;  # a folder of the earlier fixed layout
        *) if kill -0 "$pid" 2>/dev/null; then continue; fi ;;
      esac
      rm -rf "$folder"
    done
  done
  exit 0
fi
homes=$1
runtimes=$2
name=$3
shift 3
mkdir -p "$homes" "$runtimes"
home=$(mktemp -d "$homes/$name.$$.XXXXXX")
runtime=$(mktemp -d "$runtimes/$$.XXXXXX")
mkdir -m 700 "$home/.config" "$runtime/run" "$runtime/tmp"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime/run" \
  TMPDIR="$runtime/tmp"
# The test ends with this script (ctest stops an entry by stopping its process) and gets the
# signals it is sent.
setpriv --pdeathsig KILL -- "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
set +e
wait "$child"
status=$?
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
if [ "$status" -eq 0 ]; then
  rm -rf "$home" "$runtime"
else
  echo "NDTestHome.sh: $name ended with $status; its folders: $home $runtime" >&2
fi
exit "$status"
