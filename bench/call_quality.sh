#!/bin/bash
# A real two-endpoint call on 127.0.0.1, one process per endpoint (RuxTwoEndpointCall), under a
# private Xvfb: a sends a moving pattern with its frame number in every picture, b shows it and
# reads the numbers back off its screen. Loss is made by nftables on b's media ports (what a
# sends to b, dropped on input so that a sees no send error), "numgen random mod 100 < P drop".
# Run by hand, on a quiet machine, as root (for nft); never as a test. Without nft the loss runs
# are skipped (Debian's nftables package).
#
#   cmake --preset bench && cmake --build build/bench -j3 --target RuxTwoEndpointCall
#   bench/call_quality.sh                   # 640x360 and 1280x720 at loss 0, 5, 10, 20 %
#   SIZES=1280x720 LOSSES=0 BUSY=1 bench/call_quality.sh   # with a low-priority spinner per core
#   SIZES=1280x720 LOSSES=0 SENDER_CPUS=9,10 bench/call_quality.sh   # a on two busy cores
#   IDLE=1 bench/call_quality.sh           # b alone, its window open and no call: b's CPU only
#
# Each call lasts SECONDS_PER_CALL (40) from b's first picture; the last COUNT (20) are counted.
# One row per call: size, loss, then b's and a's figures. LOGS=<dir> keeps each endpoint's
# warnings; LOG_SELECTION=info (any log selection) widens what they write. LIKE_PROGRAM=1 makes a
# encode as the program does (its resource monitor, so its encode threads and CPU limit, and its
# PACE operating mode); without it a has no monitor (one encode thread, no CPU limit).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-$here/build/bench/bench/RuxTwoEndpointCall}
sizes=${SIZES:-"640x360 1280x720"}
losses=${LOSSES:-"0 5 10 20"}
seconds=${SECONDS_PER_CALL:-40}
count=${COUNT:-20}
display=${BENCH_DISPLAY:-:97}
table=rux_call_bench
port_base=$((61100 + RANDOM % 2000 * 2))
out=$(mktemp -d)

[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }
have_nft=0
command -v nft >/dev/null && nft list tables >/dev/null 2>&1 && have_nft=1

spinners=()
xvfb=
cleanup() {
    [ "$have_nft" = 1 ] && nft delete table inet $table 2>/dev/null
    for p in "${spinners[@]}"; do kill "$p" 2>/dev/null; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$out"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 2560x1440x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

if [ "${BUSY:-0}" = 1 ]; then
    for _ in $(seq "$(nproc)"); do nice -n 19 sh -c 'while :; do :; done' & spinners+=($!); done
fi

# SENDER_CPUS=9,10 runs a on those cores only, beside one busy loop per core (a sender on a
# small machine that other programs keep busy); BUSY=1 adds the low-priority spinners on top.
sender_prefix=
if [ -n "${SENDER_CPUS:-}" ]; then
    sender_prefix="taskset -c $SENDER_CPUS"
    for c in ${SENDER_CPUS//,/ }; do
        taskset -c "$c" sh -c 'while :; do :; done' & spinners+=($!)
    done
fi

set_loss() {
    [ "$have_nft" = 1 ] || return 0
    nft delete table inet $table 2>/dev/null
    [ "$1" = 0 ] && return 0
    nft add table inet $table
    nft add chain inet $table in '{ type filter hook input priority 0; }'
    nft add rule inet $table in udp dport 41020-41039 numgen random mod 100 '<' "$1" drop
}

echo "# $(date -u +%F) $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), busy=${BUSY:-0}" \
    "sender_cpus=${SENDER_CPUS:-all}"
if [ "${IDLE:-0}" = 1 ]; then
    # No pictures arrive: b's CPU (utime + stime of /proc/PID/stat) from 5 s to 5 + COUNT s after
    # its start.
    for size in $sizes; do
        "$program" b --port $((port_base + 1)) --media 41020-41039 --size "$size" \
            --seconds "$seconds" --count "$count" >/dev/null 2>"$out/b.log" &
        b=$!
        sleep 5
        if [ ! -e /proc/$b/stat ]; then
            echo "size=$size idle b ended early: $(tail -1 "$out/b.log")"
            continue
        fi
        t0=$(awk '{print $14 + $15}' /proc/$b/stat)
        sleep "$count"
        t1=$(awk '{print $14 + $15}' /proc/$b/stat)
        kill "$b"; wait "$b" 2>/dev/null
        echo "size=$size idle b cpu_percent=$(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" \
            -v s="$count" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / s }')"
    done
    exit 0
fi
for size in $sizes; do
    for loss in $losses; do
        if [ "$loss" != 0 ] && [ "$have_nft" != 1 ]; then
            echo "size=$size loss=$loss skipped: nft not available"
            continue
        fi
        set_loss "$loss"
        # New signaling ports per call and per run of the script (a last call's may still be in
        # TIME_WAIT), above the ephemeral range so that no other program's connection holds them.
        run=$((${run:-0} + 1))
        pa=$((port_base + 2 * run)) pb=$((port_base + 1 + 2 * run))
        "$program" b --port $pb --media 41020-41039 --size "$size" --seconds "$seconds" \
            --count "$count" ${LOG_SELECTION:+--log "$LOG_SELECTION"} >"$out/b.txt" 2>"$out/b.log" &
        b=$!
        sleep 1
        $sender_prefix "$program" a --port $pa --peer $pb --media 41000-41019 --size "$size" \
            --seconds $((seconds + 8)) ${LOG_SELECTION:+--log "$LOG_SELECTION"} \
            ${LIKE_PROGRAM:+--like-program "$LIKE_PROGRAM"} >"$out/a.txt" 2>"$out/a.log" &
        a=$!
        wait "$b"; rb=$?
        wait "$a"; ra=$?
        set_loss 0
        if [ -n "${LOGS:-}" ]; then
            mkdir -p "$LOGS" && cp "$out/a.log" "$LOGS/a-$size-$loss.log" &&
                cp "$out/b.log" "$LOGS/b-$size-$loss.log"
        fi
        echo "size=$size loss=$loss b[$rb] $(tail -1 "$out/b.txt") a[$ra] $(tail -1 "$out/a.txt")"
        # From a's call start (just before its join) to b's first intact picture.
        call_at=$(grep -o 'call_at=[0-9.]*' "$out/a.txt" | cut -d= -f2)
        first_at=$(grep -o 'first_at=[0-9.]*' "$out/b.txt" | cut -d= -f2)
        if [ -n "$call_at" ] && [ -n "$first_at" ] && [ "$first_at" != 0.000 ]; then
            echo "  first intact picture at b $(echo "$first_at - $call_at" | bc -l |
                xargs printf '%.2f') s after a's call start"
        fi
        stalls=$(grep -c "Execution of socket listener" "$out/a.log")
        worst=$(grep -o "Execution of socket listener .* took [0-9.]* ms" "$out/a.log" |
            awk '{print $(NF-1)}' | sort -n | tail -1)
        echo "  a's log: ${stalls:-0} network-thread stalls, longest ${worst:-0} ms;" \
            "ERROR lines a $(grep -c '|ERROR' "$out/a.log") b $(grep -c '|ERROR' "$out/b.log")"
    done
done
