#!/bin/bash
# A real two-endpoint call on 127.0.0.1, one process per endpoint (RuxTwoEndpointCall), under a
# private Xvfb: a sends a moving pattern with its frame number in every picture, b shows it and
# reads the numbers back off its screen. Loss is made by nftables on b's media ports (what a
# sends to b, dropped on input so that a sees no send error), "numgen random mod 100 < P drop".
# Run by hand, on a quiet machine, as root (for nft); never as a test. Without nft the loss runs
# are skipped (Debian's nftables package).
#
#   cmake --preset bench &&
#       cmake --build build/bench -j3 --target RuxTwoEndpointCall AppLogicTestConference
#   bench/call_quality.sh                   # 640x360 and 1280x720 at loss 0, 5, 10, 20 %
#   WAYS=one bench/call_quality.sh          # one way only (default "one both")
#   ROADS=direct bench/call_quality.sh      # a calls b only (default "direct router")
#   SIZES=1280x720 LOSSES=0 BUSY=1 bench/call_quality.sh   # a spinner per core, normal priority
#   SIZES=1280x720 LOSSES=0 SENDER_CPUS=9,10 bench/call_quality.sh   # a on two busy cores
#   IDLE=1 bench/call_quality.sh           # b alone, its window open and no call: b's CPU only
#   RECEIVER_WINDOW=video bench/call_quality.sh   # b's window the video's size (default: twice)
#   PREVIEW=1 bench/call_quality.sh        # b shows its own picture too (in the corner, 30/s)
#   IDLE=1 PREVIEW=1 bench/call_quality.sh # b alone with only its own picture: b's CPU only
#
# Each call lasts SECONDS_PER_CALL (40) from b's first picture; the last COUNT (20) are counted.
# Each call starts under its loss (the rule is in place before a joins). One row per call: size,
# loss, ways, then b's and a's figures (half_rate_s: from b's first picture to the first whole
# second with at least 15 new pictures, half the sender's rate; settle_s the same for 25).
# Both ways b sends the same pattern back and a shows it on a second display of its own.
# Two roads: direct (a calls b) and router (both join the conference of the router stand-in that
# NabroLocalServices and tools/try run, AppLogicTestConference --two-party, one per call, on
# 127.0.0.1; the loss is the same rule on b's media ports, so what the router sends b is lost).
# The router road is the framework endpoints' only: the desktop programs of tools/try are not run.
# LOGS=<dir> keeps each endpoint's warnings (and the router's report); LOG_SELECTION=info (any
# log selection) widens what they write. LIKE_PROGRAM=1 makes a
# encode as the program does (its resource monitor, so its encode threads and CPU limit, and its
# PACE operating mode); without it a has no monitor (one encode thread, no CPU limit).
# b's log has its scene's "FPS" lines (frames drawn a second, every 3 s): drawn_fps is their
# median.
#
# The reference, baresip (Debian's baresip and baresip-ffmpeg), runs in the same run after each of
# our calls, at the same loss on the same ports, from the same pictures: a's pattern painted once
# into a lossless file (ffv1, 60 s, looped by baresip's avformat source), H.264 by libx264 at
# REFERENCE_BITRATE (700000, the top of our encoder's range at 640x360) and 30 a second, opus
# audio from a sine. Its receiver shows the video in an X11 window of the video's size, which
# `RuxTwoEndpointCall watch` reads as b reads its own (the same figures: new pictures by their
# bar codes). One call one way (only a sends video) and one both ways (b sends the same pictures
# back), each after ours of the same loss and ways; baresip's CPU and peak RSS are read from
# /proc (the watcher's own are left out). REFERENCE=0 runs ours only; without baresip the rows
# say "not run (not installed)".
#
# Each run takes a display, a firewall table and its ports of its own (a free display found by
# trying, a table named after the script's process, a block of ports from a random base that no
# socket holds), so that two runs on one machine do not meet. BENCH_DISPLAY=:N forces a display.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-$here/build/bench/bench/RuxTwoEndpointCall}
router_program=${ROUTER_PROGRAM:-$here/build/bench/ClientLib/Logic/testing/AppLogicTestConference}
roads=${ROADS:-"direct router"}
sizes=${SIZES:-"640x360 1280x720"}
losses=${LOSSES:-"0 5 10 20"}
seconds=${SECONDS_PER_CALL:-40}
count=${COUNT:-20}
receiver_window=${RECEIVER_WINDOW:-double}
preview_args=()
[ "${PREVIEW:-0}" = 1 ] && preview_args=(--preview 1)
table=rux_call_bench_$$

[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }
case " $roads " in
    *" router "*)
        [ -x "$router_program" ] ||
            { echo "build $router_program first (--target AppLogicTestConference)" >&2; exit 2; } ;;
esac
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
    [ -n "${xvfb_a:-}" ] && kill "$xvfb_a" 2>/dev/null
    [ -n "${router:-}" ] && kill "$router" 2>/dev/null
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
# (the block's last eight are the reference's SIP ports)
control_calls=$(((port_block - 48) / 2 - 1))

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
# WAYS (default "one both"): calls one way, both ways, or both. Both ways a shows b's pictures on
# a second display, found the same way.
ways_list=${WAYS:-"one both"}
display_a= xvfb_a=
case " $ways_list " in
    *" both "*)
        xvfb_b=$xvfb
        for n in $(seq "$((${display#:} + 1))" 199); do
            [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
            start_xvfb ":$n" && display_a=:$n && break
        done
        xvfb_a=$xvfb xvfb=$xvfb_b
        [ -n "$display_a" ] || { echo "no second display for both ways" >&2; exit 2; }
        ;;
esac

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
    "table=$table ports=$port_base-$((port_base + port_block - 1))${display_a:+ display_a=$display_a}"
reference=0
if [ "${REFERENCE:-1}" = 1 ] && [ "${IDLE:-0}" != 1 ]; then
    if command -v baresip >/dev/null && [ -e /usr/lib/baresip/modules/avcodec.so ] &&
        command -v ffmpeg >/dev/null; then
        reference=1
    else
        echo "# reference (baresip): not run (not installed: apt-get install baresip baresip-ffmpeg ffmpeg)"
    fi
fi
if [ "$reference" = 1 ]; then
    echo "# reference: $(baresip -h 2>&1 | head -1 | cut -d' ' -f1-2), libx264 at" \
        "${REFERENCE_BITRATE:-700000} bit/s, same run, same loss and ports"
fi
# A baresip endpoint's configuration: DIR, SIP port (it takes the next one too), RTP ports, and
# whether it sends the pictures (yes or no).
reference_config() {
    mkdir -p "$1"
    {
        echo "poll_method epoll"
        echo "sip_listen 127.0.0.1:$2"
        echo "rtp_ports $3"
        echo "audio_source ausine,440"
        echo "audio_player aubridge,nowhere"
        [ "$4" = yes ] && echo "video_source avformat,$out/pictures.mkv"
        echo "video_display x11,nil"
        echo "video_size $5"
        echo "video_bitrate ${REFERENCE_BITRATE:-700000}"
        echo "video_fps 30.00"
        echo "rtcp_mux no"
        echo "module_path /usr/lib/baresip/modules"
        for m in opus ausine aubridge avcodec x11; do echo "module $m.so"; done
        [ "$4" = yes ] && echo "module avformat.so"
        echo "module_tmp account.so"
        echo "module_app menu.so"
        echo "avcodec_h264enc libx264"
        echo "avcodec_h264dec h264"
    } >"$1/config"
    echo "<sip:$6@127.0.0.1:$2>;regint=0;answermode=auto" >"$1/accounts"
}
# One baresip call at the loss already set: SIZE, LOSS, WAYS (one or both). The SIP ports are
# the block's last eight.
reference_call() {
    local size=$1 loss=$2 ways=$3 sa=$((port_base + port_block - 8)) sb=$((port_base + port_block - 4))
    if [ ! -e "$out/pictures-$size.mkv" ]; then
        "$program" paint --size "$size" --frames 1800 |
            ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 -i - \
                -c:v ffv1 "$out/pictures-$size.mkv" || { echo "reference: no pictures file"; return; }
    fi
    ln -sf "pictures-$size.mkv" "$out/pictures.mkv"
    rm -rf "$out/ra" "$out/rb"
    reference_config "$out/ra" "$sa" "$media_a" yes "$size" a
    reference_config "$out/rb" "$sb" "$media_b" "$([ "$ways" = both ] && echo yes || echo no)" "$size" b
    "$program" watch --name "sip:a@127.0.0.1:$sa - " --size "$size" --seconds "$seconds" \
        --count "$count" >"$out/w.txt" 2>"$out/w.log" &
    local w=$!
    baresip -f "$out/rb" -t $((seconds + 120)) </dev/null >"$out/rb.log" 2>&1 &
    local rb=$!
    sleep 1
    local call_at
    call_at=$(date +%s.%N)
    # Both ways a shows b's pictures on the second display, as ours does: a window over b's would
    # hide b's pictures from the watcher.
    DISPLAY=$([ "$ways" = both ] && echo "$display_a" || echo "$DISPLAY") \
        baresip -f "$out/ra" -t $((seconds + 120)) -e "/dial sip:b@127.0.0.1:$sb" </dev/null \
        >"$out/ra.log" 2>&1 &
    local ra=$!
    # baresip's CPU (utime + stime of /proc/PID/stat, % of a core) over about the counted window:
    # from SECONDS - COUNT after the dial (its first picture comes well within a second of it) to
    # the watcher's end.
    sleep $((seconds - count))
    local t0a t0b t0 t1a t1b t1
    t0a=$(awk '{print $14 + $15}' "/proc/$ra/stat" 2>/dev/null) t0b=$(awk '{print $14 + $15}' "/proc/$rb/stat" 2>/dev/null)
    t0=$(date +%s.%N)
    wait "$w"; local rw=$?
    t1a=$(awk '{print $14 + $15}' "/proc/$ra/stat" 2>/dev/null) t1b=$(awk '{print $14 + $15}' "/proc/$rb/stat" 2>/dev/null)
    t1=$(date +%s.%N)
    local hz cpu_a=- cpu_b=-
    hz=$(getconf CLK_TCK)
    [ -n "$t0a" ] && [ -n "$t1a" ] && cpu_a=$(echo "100 * ($t1a - $t0a) / $hz / ($t1 - $t0)" | bc -l | xargs printf '%.0f')
    [ -n "$t0b" ] && [ -n "$t1b" ] && cpu_b=$(echo "100 * ($t1b - $t0b) / $hz / ($t1 - $t0)" | bc -l | xargs printf '%.0f')
    local rss_a rss_b
    rss_a=$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$ra/status" 2>/dev/null)
    rss_b=$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$rb/status" 2>/dev/null)
    kill "$ra" "$rb" 2>/dev/null
    wait "$ra" "$rb" 2>/dev/null
    if [ -n "${LOGS:-}" ]; then
        mkdir -p "$LOGS" && tr '\r' '\n' <"$out/ra.log" | grep -v 'efps=' >"$LOGS/ref-a-$size-$loss-$ways.log"
        tr '\r' '\n' <"$out/rb.log" | grep -v 'efps=' >"$LOGS/ref-b-$size-$loss-$ways.log"
    fi
    # The watcher's own CPU and memory are not baresip's: left out.
    echo "size=$size loss=$loss (reference baresip, $ways way$([ "$ways" = both ] && echo s)) watch[$rw]" \
        "$(tail -1 "$out/w.txt" | sed 's/ cpu_percent=[0-9]* peak_rss_mb=[0-9.]*//')" \
        "b_cpu_percent=$cpu_b a_cpu_percent=$cpu_a b_peak_rss_mb=${rss_b:--} a_peak_rss_mb=${rss_a:--}" \
        "load $(cut -d' ' -f1-3 /proc/loadavg)"
    local first_at
    first_at=$(grep -o 'first_at=[0-9.]*' "$out/w.txt" | cut -d= -f2)
    if [ -n "$first_at" ] && [ "$first_at" != 0.000 ]; then
        echo "  first intact picture at the reference's b $(echo "$first_at - $call_at" | bc -l |
            xargs printf '%.2f') s after its dial"
    fi
}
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
# One call of ours at the loss already set: SIZE, LOSS, WAYS (one: a sends, b shows; both: b
# sends the same pattern back and a shows it, on a display of its own so that b finds its own
# window), ROAD (direct, or router: a router stand-in of its own for the call). 1 when the run
# has no control ports left.
our_call() {
    local size=$1 loss=$2 ways=$3 road=$4 both=() a_display=$DISPLAY through=()
    if [ "$ways" = both ]; then
        both=(--both-ways 1)
        a_display=$display_a
    fi
    # New control ports per call, from the run's block.
    run=$((${run:-0} + 1))
    if [ "$run" -gt "$control_calls" ]; then
        echo "more than $control_calls calls in one run: the rest skipped" >&2
        return 1
    fi
    pa=$((control_base + 2 * run)) pb=$((control_base + 1 + 2 * run))
    router=
    if [ "$road" = router ]; then
        "$router_program" --two-party >"$out/router.txt" 2>"$out/router.log" </dev/null &
        router=$!
        for _ in $(seq 300); do grep -q '^conference ' "$out/router.txt" && break; sleep 0.1; done
        through=(--router "$(awk '/^conference / {print $2; exit}' "$out/router.txt")")
        if [ "${through[1]}" = "" ]; then
            echo "size=$size loss=$loss (ours, router road): the router stand-in did not start"
            kill "$router" 2>/dev/null; router=
            return 0
        fi
        # Its one control connection, held for the call: "report" at the end says what it
        # received from a and what it asked a for (key pictures, packets again).
        exec 3<>"/dev/tcp/127.0.0.1/$(awk '/^conference / {print $4; exit}' "$out/router.txt")"
    fi
    "$program" b --port $pb --media "$media_b" --size "$size" --seconds "$seconds" \
        --window "$(window_for "$size")" --count "$count" --log "${LOG_SELECTION:-warning} info@RuxUi" \
        "${preview_args[@]}" "${both[@]}" "${through[@]}" >"$out/b.txt" 2>"$out/b.log" &
    b=$!
    sleep 1
    DISPLAY=$a_display $sender_prefix "$program" a --port $pa --peer $pb --media "$media_a" \
        --size "$size" --seconds $((seconds + 8)) ${LOG_SELECTION:+--log "$LOG_SELECTION"} \
        ${LIKE_PROGRAM:+--like-program "$LIKE_PROGRAM"} "${both[@]}" "${through[@]}" \
        >"$out/a.txt" 2>"$out/a.log" &
    a=$!
    wait "$b"; rb=$?
    wait "$a"; ra=$?
    set_loss 0
    local report=
    if [ -n "$router" ]; then
        echo report >&3 && read -r -t 10 report <&3
        exec 3<&- 3>&-
        echo "$report" | tr '|' '\n' >>"$out/router.txt"
        kill "$router" 2>/dev/null; wait "$router" 2>/dev/null; router=
    fi
    if [ -n "${LOGS:-}" ]; then
        mkdir -p "$LOGS" && cp "$out/a.log" "$LOGS/a-$size-$loss-$ways-$road.log" &&
            cp "$out/b.log" "$LOGS/b-$size-$loss-$ways-$road.log"
        [ "$road" = router ] && cp "$out/router.txt" "$LOGS/router-$size-$loss-$ways.txt"
    fi
    echo "size=$size loss=$loss preview=${PREVIEW:-0} (ours, $road road, $ways way$([ "$ways" = both ] && echo s))" \
        "b[$rb] $(tail -1 "$out/b.txt") drawn_fps=$(drawn_fps "$out/b.log") a[$ra] $(tail -1 "$out/a.txt")"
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
        "ERROR lines a $(grep -c '|ERROR' "$out/a.log") b $(grep -c '|ERROR' "$out/b.log");" \
        "load $(cut -d' ' -f1-3 /proc/loadavg)"
    # The router's count of what came from a's video (b joined first, so a is its sender 1; the
    # source with the most pictures).
    if [ -n "$report" ]; then
        echo "  router, a's video: $(echo "$report" | tr '|' '\n' | grep 'sender=1' |
            awk '{ split($4, f, "="); if (f[2] + 0 >= best) { best = f[2] + 0; line = $0 } } END { print line }' |
            tr ' ' '\n' | grep -E '^(packets|frames|keys|asked|passed|again|late)=' | tr '\n' ' ')"
    fi
}
for size in $sizes; do
    for loss in $losses; do
        if [ "$loss" != 0 ] && [ "$have_nft" != 1 ]; then
            echo "size=$size loss=$loss skipped: nft not available"
            continue
        fi
        for ways in $ways_list; do
            for road in $roads; do
                set_loss "$loss"
                our_call "$size" "$loss" "$ways" "$road" || break 4
                set_loss 0
            done
            if [ "$reference" = 1 ]; then
                set_loss "$loss"
                reference_call "$size" "$loss" "$ways"
                set_loss 0
            else
                echo "size=$size loss=$loss (reference baresip, $ways way$([ "$ways" = both ] && echo s)): not run" \
                    "($([ "${REFERENCE:-1}" = 1 ] && echo "not installed" || echo "REFERENCE=0"))"
            fi
        done
    done
done
