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
#   SIZES=1280x720 LOSSES=0 BUSY=1 bench/call_quality.sh   # a spinner per core, normal priority
#   SIZES=1280x720 LOSSES=0 SENDER_CPUS=9,10 bench/call_quality.sh   # a on two busy cores
#   IDLE=1 bench/call_quality.sh           # b alone, its window open and no call: b's CPU only
#   RECEIVER_WINDOW=video bench/call_quality.sh   # b's window the video's size (default: twice)
#   PREVIEW=1 bench/call_quality.sh        # b shows its own picture too (in the corner, 30/s)
#   IDLE=1 PREVIEW=1 bench/call_quality.sh # b alone with only its own picture: b's CPU only
#
# Each call lasts SECONDS_PER_CALL (40) from b's first picture; the last COUNT (20) are counted.
# One row per call: size, loss, then b's and a's figures. LOGS=<dir> keeps each endpoint's
# warnings; LOG_SELECTION=info (any log selection) widens what they write. LIKE_PROGRAM=1 makes a
# encode as the program does (its resource monitor, so its encode threads and CPU limit, and its
# PACE operating mode); without it a has no monitor (one encode thread, no CPU limit).
# The figures are ours only: no other client is run beside ours here. b's log has its scene's
# "FPS" lines (frames drawn a second, every 3 s): drawn_fps is their median.
#
# Each run takes a display, a firewall table and its ports of its own (a free display found by
# trying, a table named after the script's process, a block of ports from a random base that no
# socket holds), so that two runs on one machine do not meet. BENCH_DISPLAY=:N forces a display.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-$here/build/bench/bench/RuxTwoEndpointCall}
sizes=${SIZES:-"640x360 1280x720"}
losses=${LOSSES:-"0 5 10 20"}
seconds=${SECONDS_PER_CALL:-40}
count=${COUNT:-20}
receiver_window=${RECEIVER_WINDOW:-double}
preview_args=()
[ "${PREVIEW:-0}" = 1 ] && preview_args=(--preview 1)
table=rux_call_bench_$$

[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }
case $receiver_window in
    double | video) ;;
    *) echo "RECEIVER_WINDOW is double or video" >&2; exit 2 ;;
esac
have_nft=0
command -v nft >/dev/null && nft list tables >/dev/null 2>&1 && have_nft=1

out=$(mktemp -d)
spinners=()
xvfb=
claim=
cleanup() {
    [ "$have_nft" = 1 ] && nft delete table inet "$table" 2>/dev/null
    for p in "${spinners[@]}"; do kill "$p" 2>/dev/null; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ -n "$claim" ] && rmdir "$claim" 2>/dev/null
    rm -rf "$out"
}
trap cleanup EXIT

# The run's ports: a block of 128 from a random base above the ephemeral range (61000-65535 here),
# claimed by a directory (mkdir is atomic, so two runs starting together take different blocks)
# and taken only when no socket, listening or not (TIME_WAIT too), holds one of its ports.
# a's media ports are the block's first 20, b's the next 20, and each call's two control ports
# come from the rest (new ones per call: a last call's may still be in TIME_WAIT).
port_block=128
block_free() {
    ss -Hantu | awk -v lo="$1" -v hi="$(($1 + port_block - 1))" '
        { for (i = 5; i <= 6; ++i) { n = split($i, p, ":"); port = p[n] + 0
              if (port >= lo && port <= hi) bad = 1 } }
        END { exit bad }'
}
port_base=
for _ in $(seq 50); do
    base=$((61100 + RANDOM % 34 * port_block))
    if mkdir "/tmp/rux_call_bench_ports.$base" 2>/dev/null; then
        if block_free "$base"; then
            claim=/tmp/rux_call_bench_ports.$base port_base=$base
            break
        fi
        rmdir "/tmp/rux_call_bench_ports.$base"
    fi
done
[ -n "$port_base" ] || { echo "no free block of $port_block ports found" >&2; exit 2; }
media_a=$port_base-$((port_base + 19))
media_b=$((port_base + 20))-$((port_base + 39))
control_base=$((port_base + 40))
control_calls=$(((port_block - 40) / 2 - 1))

# A display of its own, found by trying from :100 up (clear of the low numbers desktops and
# tests take): one with no lock file whose Xvfb starts and answers. A number another run took
# between the look and the start makes that Xvfb end at once (its lock), and the next is tried.
start_xvfb() {
    Xvfb "$1" -screen 0 2560x1440x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        kill -0 "$xvfb" 2>/dev/null || { wait "$xvfb"; xvfb=; return 1; }
        # Answered, and by this Xvfb (the lock holds its process id), not by another run's.
        if DISPLAY=$1 xdpyinfo >/dev/null 2>&1; then
            [ "$(tr -d ' ' <"/tmp/.X${1#:}-lock" 2>/dev/null)" = "$xvfb" ] && return 0
            break
        fi
        sleep 0.1
    done
    kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; xvfb=
    return 1
}
display=
if [ -n "${BENCH_DISPLAY:-}" ]; then
    start_xvfb "$BENCH_DISPLAY" && display=$BENCH_DISPLAY
else
    for n in $(seq 100 199); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        start_xvfb ":$n" && display=:$n && break
    done
fi
[ -n "$display" ] || { echo "no display: $(tail -1 "$out/xvfb.log")" >&2; exit 2; }
export DISPLAY=$display

# BUSY=1 loads the sender's cores: a busy loop at normal priority per core a may run on (every
# core the script may use, or SENDER_CPUS's), each as eligible for the CPU as a is.
# SENDER_CPUS=9,10 runs a on those cores only, beside one busy loop per core (a sender on a
# small machine that other programs keep busy); BUSY=1 adds nothing more then.
sender_prefix=
if [ -n "${SENDER_CPUS:-}" ]; then
    sender_prefix="taskset -c $SENDER_CPUS"
    for c in ${SENDER_CPUS//,/ }; do
        taskset -c "$c" sh -c 'while :; do :; done' & spinners+=($!)
    done
elif [ "${BUSY:-0}" = 1 ]; then
    for _ in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & spinners+=($!); done
fi

set_loss() {
    [ "$have_nft" = 1 ] || return 0
    nft delete table inet "$table" 2>/dev/null
    [ "$1" = 0 ] && return 0
    nft add table inet "$table"
    nft add chain inet "$table" in '{ type filter hook input priority 0; }'
    nft add rule inet "$table" in udp dport "$media_b" numgen random mod 100 '<' "$1" drop
}

echo "# $(date -u +%F) $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), busy=${BUSY:-0}" \
    "sender_cpus=${SENDER_CPUS:-all} receiver_window=$receiver_window display=$display" \
    "table=$table ports=$port_base-$((port_base + port_block - 1))"
echo "# figures are ours only: no reference client is run here (none installed), so there is no" \
    "reference column and no ratio"
# The median of the scene's "FPS: N, PPS: M" lines in b's log (frames drawn a second).
drawn_fps() {
    grep -o 'FPS: [0-9]*' "$1" | awk '{print $2}' | sort -n |
        awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'
}
# b's window for a video of that size.
window_for() {
    if [ "$receiver_window" = video ]; then echo "$1"; else
        echo "$((2 * ${1%x*}))x$((2 * ${1#*x}))"
    fi
}
if [ "${IDLE:-0}" = 1 ]; then
    # No pictures arrive: b's CPU (utime + stime of /proc/PID/stat) from 5 s to 5 + COUNT s after
    # its start.
    for size in $sizes; do
        "$program" b --port "$control_base" --media "$media_b" --size "$size" \
            --window "$(window_for "$size")" --seconds "$seconds" --count "$count" \
            --log "${LOG_SELECTION:-warning} info@RuxUi" "${preview_args[@]}" >/dev/null 2>"$out/b.log" &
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
        echo "size=$size idle b preview=${PREVIEW:-0} cpu_percent=$(awk -v a="$t0" -v b="$t1" \
            -v hz="$(getconf CLK_TCK)" -v s="$count" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / s }')" \
            "drawn_fps=$(drawn_fps "$out/b.log")"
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
        # New control ports per call, from the run's block.
        run=$((${run:-0} + 1))
        if [ "$run" -gt "$control_calls" ]; then
            echo "more than $control_calls calls in one run: the rest skipped" >&2
            break 2
        fi
        pa=$((control_base + 2 * run)) pb=$((control_base + 1 + 2 * run))
        "$program" b --port $pb --media "$media_b" --size "$size" --seconds "$seconds" \
            --window "$(window_for "$size")" --count "$count" --log "${LOG_SELECTION:-warning} info@RuxUi" \
            "${preview_args[@]}" >"$out/b.txt" 2>"$out/b.log" &
        b=$!
        sleep 1
        $sender_prefix "$program" a --port $pa --peer $pb --media "$media_a" --size "$size" \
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
        echo "size=$size loss=$loss preview=${PREVIEW:-0} (ours; reference not run) b[$rb] $(tail -1 "$out/b.txt")" \
            "drawn_fps=$(drawn_fps "$out/b.log") a[$ra] $(tail -1 "$out/a.txt")"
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
