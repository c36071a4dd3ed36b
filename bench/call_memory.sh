#!/bin/bash
# The resident set of both endpoints of a long two-endpoint call (RuxTwoEndpointCall, as
# bench/call_quality.sh runs it, no loss), sampled from /proc every STEP (10) seconds for
# MINUTES (10). One line per sample: seconds since a started, a's and b's RSS in KiB. Run by
# hand, never as a test. HEAPTRACK=1 runs each endpoint under heaptrack (its files in OUT).
#
#   cmake --preset bench && cmake --build build/bench -j3 --target RuxTwoEndpointCall
#   MINUTES=10 bench/call_memory.sh
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-$here/build/bench/bench/RuxTwoEndpointCall}
minutes=${MINUTES:-10}
step=${STEP:-10}
size=${SIZE:-640x360}
display=${BENCH_DISPLAY:-:95}
out=${OUT:-$(mktemp -d)}
mkdir -p "$out"
[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }
wrap=()
[ "${HEAPTRACK:-0}" = 1 ] && wrap=(heaptrack -o)

xvfb=
a= b=
cleanup() {
    for p in $a $b $xvfb; do kill "$p" 2>/dev/null; done
}
trap cleanup EXIT

Xvfb "$display" -screen 0 2560x1440x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

seconds=$((minutes * 60))
port_base=$((61100 + RANDOM % 2000 * 2))
pa=$port_base pb=$((port_base + 1))
if [ ${#wrap[@]} -gt 0 ]; then
    heaptrack -o "$out/b" "$program" b --port $pb --media 41020-41039 --size "$size" \
        --seconds "$seconds" --count 20 >"$out/b.txt" 2>"$out/b.log" &
else
    "$program" b --port $pb --media 41020-41039 --size "$size" --seconds "$seconds" \
        --count 20 >"$out/b.txt" 2>"$out/b.log" &
fi
jobb=$!
sleep 2
if [ ${#wrap[@]} -gt 0 ]; then
    heaptrack -o "$out/a" "$program" a --port $pa --peer $pb --media 41000-41019 --size "$size" \
        --seconds $((seconds + 8)) >"$out/a.txt" 2>"$out/a.log" &
else
    "$program" a --port $pa --peer $pb --media 41000-41019 --size "$size" \
        --seconds $((seconds + 8)) >"$out/a.txt" 2>"$out/a.log" &
fi
joba=$!
sleep 1
# The endpoints' own processes (under heaptrack they are its children).
pid_of() { pgrep -n -f "RuxTwoEndpointCall $1 --port $2" ; }
pida=$(pid_of a $pa) pidb=$(pid_of b $pb)
a=$pida b=$pidb
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo -; }
echo "# $(date -u +%F) size=$size minutes=$minutes, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# seconds a_rss_kb b_rss_kb"
start=$(date +%s)
while kill -0 "$pidb" 2>/dev/null; do
    echo "$(($(date +%s) - start)) $(rss "$pida") $(rss "$pidb")"
    sleep "$step"
done
wait "$jobb" "$joba"
cat "$out/b.txt" "$out/a.txt"
echo "# files in $out"
