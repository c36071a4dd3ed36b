# Sourced by the scripts of the test peers that CTest fixtures start for a test program
# (webproxy-peers.sh, the portal stand-in's fixture), after setting dir (the peers' folder, named
# at build time in the tests) and cmd (start or stop):
#   . fixture-share.sh
# Several ctest runs may use one build tree at once; a run is the ctest process that started the
# fixture ($FIXTURE_SHARE_RUN, set by the locking step below). Runs on the machine's own network
# share the peers: a start finds them running and joins, a stop ends them only when no other run
# still uses them. A run in a mount namespace of its own (tools/test's unshare --net --mount, whose
# loopback no other run reaches) gets peers of its own: in that namespace dir shows a folder of
# the run's own. Every start and stop holds dir.lock, which no peer inherits.
# A caller may also name a lock of the whole machine to hold first ($fixture_machine_lock).
if [ "${FIXTURE_SHARE_LOCKED:-}" != "$dir" ]; then
  mkdir -p "$dir"
  if [ -n "${fixture_machine_lock:-}" ]; then
    FIXTURE_SHARE_LOCKED=$dir FIXTURE_SHARE_RUN=$PPID exec flock -o "$fixture_machine_lock" \
      flock -o "$dir.lock" sh "$0" "$@"
  fi
  FIXTURE_SHARE_LOCKED=$dir FIXTURE_SHARE_RUN=$PPID exec flock -o "$dir.lock" sh "$0" "$@"
fi
unset FIXTURE_SHARE_LOCKED
run=$FIXTURE_SHARE_RUN
# A process's start time (field 22 of its stat) tells it from a later one with the same id.
fixture_started_at() {
  sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f20
}
users=$dir.users
parent=$(sed 's/.*) //' "/proc/$run/stat" | cut -d' ' -f2)
if [ "$(readlink "/proc/$run/ns/mnt")" != "$(readlink "/proc/$parent/ns/mnt" 2> /dev/null)" ]; then
  # The folders of runs that have ended go.
  for folder in "$dir.runs"/*; do
    [ -d "$folder" ] || continue
    name=${folder##*/}
    [ "$(fixture_started_at "${name%%.*}")" = "${name#*.}" ] || rm -rf "$folder"
  done
  own=$dir.runs/$run.$(fixture_started_at "$run")
  users=$own/users
  mkdir -p "$own/peers" "$users"
  mountpoint -q "$dir" || mount --bind "$own/peers" "$dir"
fi
mkdir -p "$users"
for user in "$users"/*; do
  [ -e "$user" ] || continue
  [ "$(fixture_started_at "${user##*/}")" = "$(cat "$user")" ] || rm -f "$user"
done
# fixture_join: this run uses the peers. fixture_leave: it no longer does; true when no run does.
fixture_join() {
  fixture_started_at "$run" > "$users/$run"
}
fixture_leave() {
  rm -f "$users/$run"
  [ -z "$(ls -A "$users")" ]
}
