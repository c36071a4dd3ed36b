#!/bin/sh
# Diagnostics report: packs the program's logs, settings and a description of this machine into
# a compressed archive in the folder it is started in (the program starts it in the user's
# desktop folder, or the home folder without one). Takes no arguments.
# The archive's name is NABRO_DIAGNOSTICS_ARCHIVE when the program gives one of the form
# nabro-debug-YYYYMMDD-HHMMSS.tar.gz, else it is made from the current local time.
# Exit status: 0 when the archive was written, 1 when it could not be.
set -u
# The report carries the user's private files: everything made here, the archive too, is the
# user's alone from its creation, whatever umask the program was started with.
umask 077

name=${NABRO_DIAGNOSTICS_ARCHIVE:-}
case $name in
nabro-debug-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9].tar.gz) ;;
*) name=nabro-debug-$(date +%Y%m%d-%H%M%S).tar.gz ;;
esac
target=$(pwd -P)/$name

work=$(mktemp -d "${TMPDIR:-/tmp}/nabro-debug.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT HUP INT TERM
report=$work/nabro-debug
mkdir "$report" || exit 1

# What the machine is: each command's output in a file of its own; a missing tool leaves a note.
run() {
    out=$1
    shift
    "$@" > "$report/$out" 2>&1 || echo "($1 ended with status $?)" >> "$report/$out"
}
run uname.txt uname -a
run os-release.txt cat /etc/os-release
run date.txt date
run environment.txt env
run processes.txt ps -eo pid,ppid,stat,etime,rss,args
run disk.txt df -h
run memory.txt free -m
if command -v pactl > /dev/null 2>&1; then run audio.txt pactl list short; fi
if command -v xrandr > /dev/null 2>&1; then run screens.txt xrandr --query; fi
if command -v ip > /dev/null 2>&1; then run network.txt ip address; fi

# The program's own files: its per-user data and settings, and the installed branding.
home=${HOME:-}
if [ -n "$home" ]; then
    for folder in "$home/.nabro" "$home/.config/Nabro" "${XDG_CONFIG_HOME:-$home/.config}/Nabro"; do
        if [ -d "$folder" ]; then
            copy=$report/files$(printf '%s' "$folder" | tr '/' '_')
            cp -R -- "$folder" "$copy" 2> /dev/null
        fi
    done
fi
for file in /opt/nabro/NabroDesktop/branding.txt; do
    if [ -f "$file" ]; then cp -- "$file" "$report/" 2> /dev/null; fi
done

tar -czf "$work/$name" -C "$work" nabro-debug || exit 1
mv -f -- "$work/$name" "$target" || exit 1
exit 0
