#!/usr/bin/env bash
# The server's benchmarks, on loopback, with a release build:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF
#   cmake --build build/bench --target zendra-server zendra-load
#   [SERVER_ARGS=...] bench/server/run-bench.sh [BUILD_DIR (default build/bench)]
#       [--room-host=127.x.y.z (default 127.0.55.1)] [--relay-host=… (127.0.55.2)] [--nginx-host=… (127.0.55.3)]
#       [--players=N (default 2000)] [--seconds=N (default 30)] [--only=fanout,flood,churn,relay,threads (default all)]
#       [--threads-net=127.x.y (default 127.77.3)] [--thread-players=N,N (default 2000,19500)]
# (a) fanout: one room of 500 members, one of them sending 200 "move" records a second: delivered
#     messages per second and p50/p99 delivery latency, measured by zendra-load.
# (b) flood: the same room with a second member sending 10,000 records a second: the others'
#     p99 next to (a)'s, and how many of the flood were refused.
# (c) churn: 200, 500 and 1,000 members that answer every notice as the client does join at once,
#     then half of them leave at once: server CPU per phase, members dropped, and the time until
#     every member still in holds the same roster.
# (d) relay: the delay each relay adds to a frame with one player; then one 600 kbit/s stream
#     relayed to `players` players by zendra-server and by nginx-rtmp in the same run: CPU time
#     and peak memory of each over the same window, and their ratios.
# (e) threads: one 600 kbit/s stream to each of `thread-players` players in turn, through
#     zendra-server on 1 relay thread, on 8, and nginx-rtmp on 8 workers with rtmp_auto_push,
#     each alone on the machine and on an address of its own in threads-net: CPU per
#     player-second, the video frames per second each player got (lowest, median) and the
#     server's resident memory per player, all over one window; then the delay (ms) the loaded
#     relay adds to a frame, measured as in (d) by one more player. The players come from load
#     processes of at most 10,000 players each (one descriptor a player). Where the hard limit
#     of descriptors is 20,000 and cannot be raised, one zendra-server process holds at most
#     about 19,900 players: hence 19,500 by default.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
room_host=127.0.55.1
relay_host=127.0.55.2
nginx_host=127.0.55.3
players=2000
seconds=30
only=fanout,flood,churn,relay,threads
threads_net=127.77.3
thread_players=2000,19500
for arg in "$@"; do
  case $arg in
    --room-host=*) room_host=${arg#*=} ;;
    --relay-host=*) relay_host=${arg#*=} ;;
    --nginx-host=*) nginx_host=${arg#*=} ;;
    --players=*) players=${arg#*=} ;;
    --seconds=*) seconds=${arg#*=} ;;
    --only=*) only=${arg#*=} ;;
    --threads-net=*) threads_net=${arg#*=} ;;
    --thread-players=*) thread_players=${arg#*=} ;;
    *) echo "unknown argument $arg (see the head of $0)" >&2; exit 2 ;;
  esac
done
server=$build/src/server/zendra-server
load=$build/bench/server/zendra-load
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/zendra-bench.XXXXXX)
source bench/lib.sh

peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

wanted() { [[ ",$only," == *",$1,"* ]]; }
# Starts a fresh zendra-server on the room host; its pid in $room_server.
start_room_server() {
  "$server" --room="$room_host:1987" --live="$room_host:1937" 2>>"$work/room-server.log" &
  room_server=$!
  pids+=($room_server)
  listening "$room_host" 1987
}
stop_room_server() { kill "$room_server"; wait "$room_server" || true; }
p99_of() { awk '/^latency/ {print $6}' "$1"; }
# Runs the room load with extra arguments on a fresh server, then prints the server's CPU.
room_run() {
  local name=$1
  shift
  start_room_server
  local cpu0
  cpu0=$(cpu_ticks "$room_server")
  "$load" room "$room_host:1987" --members=500 --rate=200 --seconds=10 --threads=4 "$@" \
    2>"$work/$name-load.log" | tee "$work/$name.txt" || true
  echo "server CPU: $(awk -v a="$cpu0" -v b="$(cpu_ticks "$room_server")" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f s", (b - a) / hz }')"
  stop_room_server
}

if wanted fanout || wanted flood; then
  echo "== (a) room fan-out: 500 members, 200 records/s"
  room_run fanout
fi
if wanted flood; then
  echo "== (b) the same room with a member flooding 10,000 records/s"
  room_run flood --flood=10000
  awk -v a="$(p99_of "$work/fanout.txt")" -v b="$(p99_of "$work/flood.txt")" \
    'BEGIN { printf "others'"'"' p99 with the flood %.2f ms, without %.2f ms: ratio %.2f\n", b, a, b / a }'
fi
if wanted churn; then
  echo "== (c) churn: members that answer every notice join at once, half of them leave"
  for members in 200 500 1000; do
    start_room_server
    "$load" churn "$room_host:1987" --members=$members --leave=$((members / 2)) --threads=4 \
      --server-pid="$room_server" 2>"$work/churn-$members.log" || echo "   (churn of $members failed its targets)"
    stop_room_server
  done
fi
wanted relay || wanted threads || { echo "logs in $work"; exit 0; }
make_source "$work/source.flv"

if wanted relay; then
echo "== (d) relay of one 600 kbit/s stream to $players players: zendra-server next to nginx-rtmp"

"$server" --room="$relay_host:1987" --live="$relay_host:1937" --max-connections=10000 ${SERVER_ARGS:-} 2>"$work/live-server.log" &
ours=$!
pids+=($ours)
mkdir -p "$work/nginx"
sed -e "s/listen 1937;/listen $nginx_host:1937;/" -e "s|pid [^;]*;|pid $work/nginx/nginx.pid;|" \
  deploy/nginx-rtmp.conf >"$work/nginx/body.conf"
{ echo "daemon off;"; echo "error_log $work/nginx/error.log warn;"; cat "$work/nginx/body.conf"; } >"$work/nginx/nginx.conf"
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_master=$!
pids+=($nginx_master)
listening "$relay_host" 1937
listening "$nginx_host" 1937
echo "-- one player, idle relays: the delay each adds to a frame"
for host in "$relay_host" "$nginx_host"; do
  printf '%s: ' "$([[ $host == "$relay_host" ]] && echo zendra-server || echo nginx-rtmp)"
  "$load" relay-delay "$host:1937" --seconds=10 2>>"$work/delay.log" | tee -a "$work/delay.txt"
done
awk '/^relay delay/ { p50[++n] = $(NF - 4) } END { printf "added over nginx-rtmp at the median: %.2f ms\n", p50[1] - p50[2] }' "$work/delay.txt"
nginx_worker=$(cat "/proc/$nginx_master/task/$nginx_master/children" | awk '{print $1}')

for host in "$relay_host" "$nginx_host"; do
  ffmpeg -hide_banner -loglevel error -re -stream_loop -1 -i "$work/source.flv" -c copy -f flv \
    "rtmp://$host:1937/hls/meeting" &
  pids+=($!)
done
sleep 2

"$load" live "$relay_host:1937" --players="$players" --seconds=$((seconds + 60)) --threads=4 >"$work/load-ours.log" 2>&1 &
load_ours=$!
pids+=($load_ours)
"$load" live "$nginx_host:1937" --players="$players" --seconds=$((seconds + 60)) --threads=4 >"$work/load-nginx.log" 2>&1 &
load_nginx=$!
pids+=($load_nginx)
# Measure once both have every player connected, and have settled.
for _ in $(seq 600); do
  grep -q '^live:' "$work/load-ours.log" && grep -q '^live:' "$work/load-nginx.log" && break
  sleep 0.1
done
sleep 3
ours0=$(cpu_ticks "$ours"); nginx0=$(cpu_ticks "$nginx_worker")
sleep "$seconds"
ours1=$(cpu_ticks "$ours"); nginx1=$(cpu_ticks "$nginx_worker")
ours_peak=$(peak_kib "$ours"); nginx_peak=$(peak_kib "$nginx_worker")
hz=$(getconf CLK_TCK)
kill "$load_ours" "$load_nginx"
wait "$load_ours" "$load_nginx" || true

for side in ours nginx; do
  echo "-- players of ${side/ours/zendra-server}:"
  grep -E '^live:' "$work/load-$side.log" | head -1
  grep -E '^t=' "$work/load-$side.log" | sed -n "4,$((seconds + 3))p" | awk '
    { split($2, p, "="); split($4, v, "="); split($NF, m, "="); players = p[2]; video += v[2]; mbit += m[2]; n++ }
    END { printf "   %d players; per second: %.0f video frames (%.1f per player), %.0f Mbit/s\n", players, video / n, video / n / players, mbit / n }'
done
# The same load on both only when both got every player: the CPU per player is compared too.
playing_of() { grep -E '^t=' "$work/load-$1.log" | sed -n "$((seconds + 3))p" | sed -E 's/.*playing=([0-9]+).*/\1/'; }
awk -v o0="$ours0" -v o1="$ours1" -v n0="$nginx0" -v n1="$nginx1" -v hz="$hz" -v s="$seconds" \
    -v op="$ours_peak" -v np="$nginx_peak" -v opl="$(playing_of ours)" -v npl="$(playing_of nginx)" 'BEGIN {
  oc = (o1 - o0) / hz; nc = (n1 - n0) / hz
  printf "CPU over %d s: zendra-server %.2f s (%.1f%% of a core), nginx-rtmp %.2f s (%.1f%%); ratio %.2f\n", s, oc, 100 * oc / s, nc, 100 * nc / s, oc / nc
  if (opl > 0 && npl > 0)
    printf "CPU per player: zendra-server %.2f ms/s (%d players), nginx-rtmp %.2f ms/s (%d players); ratio %.2f\n", 1000 * oc / s / opl, opl, 1000 * nc / s / npl, npl, (oc / opl) / (nc / npl)
  printf "peak memory: zendra-server %.1f MiB, nginx-rtmp worker %.1f MiB; ratio %.2f\n", op / 1024, np / 1024, op / np
}'
for pid in "$ours" "$nginx_master"; do kill "$pid" 2>/dev/null || true; wait "$pid" || true; done
fi
wanted threads || { echo "logs in $work"; exit 0; }

# CPU ticks and resident KiB of process $1 and its children (nginx's master and workers).
tree() { echo "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); }
tree_ticks() { local sum=0; for p in $(tree "$1"); do sum=$((sum + $(cpu_ticks "$p"))); done; echo "$sum"; }
tree_rss_kib() { for p in $(tree "$1"); do awk '/VmRSS/ {print $2}' "/proc/$p/status"; done | awk '{s += $1} END {print s}'; }
# An nginx-rtmp config of 8 workers meant to share their live streams, on host $1, in
# directory $2. With Debian 12's nginx 1.22 the workers never accept rtmp_auto_push's pushes
# (its unix sockets keep them queued, with or without accept_mutex or multi_accept), so only
# the players that land on the publisher's worker get video: the "playing" column shows it.
nginx_8_workers() {
  sed -e "s/listen 1937;/listen $1:1937;/" -e "s|pid [^;]*;|pid $2/nginx.pid;|" \
    -e "s/worker_processes 1;/worker_processes 8;/" -e "s/worker_connections 8192;/worker_connections 19000;/" \
    deploy/nginx-rtmp.conf | awk -v dir="$2" '{ print } /^load_module/ {
      print "rtmp_auto_push on;"; print "rtmp_socket_dir " dir ";" }'
}
# One line of the table: relay $1 ("ours" with $2 threads, or "nginx") on host $3 to $4 players.
threads_run() {
  local kind=$1 threads=$2 host=$3 count=$4
  local dir="$work/threads-$kind-$threads-$count" server_pid load_pids=()
  mkdir -p "$dir"
  # nginx's workers, which drop root, make their sockets for rtmp_auto_push there.
  chmod 711 "$work"
  chmod 1777 "$dir"
  if [[ $kind == ours ]]; then
    "$server" --room="$host:1987" --live="$host:1937" --max-connections=30000 --relay-threads="$threads" \
      2>"$dir/server.log" &
  else
    { echo "daemon off;"; echo "error_log $dir/error.log warn;"; nginx_8_workers "$host" "$dir"; } >"$dir/nginx.conf"
    nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  fi
  server_pid=$!
  pids+=($server_pid)
  listening "$host" 1937
  ffmpeg -hide_banner -loglevel error -re -stream_loop -1 -i "$work/source.flv" -c copy -f flv \
    "rtmp://$host:1937/hls/meeting" &
  local source=$!
  pids+=($source)
  sleep 2
  local procs=$(((count + 9999) / 10000))
  for i in $(seq "$procs"); do
    "$load" live "$host:1937" --players=$((count / procs)) --seconds=600 --threads=6 --rates="$dir/rates-$i.txt" \
      >"$dir/load-$i.log" 2>&1 &
    load_pids+=($!)
    pids+=($!)
  done
  for _ in $(seq 1800); do
    local ready=1
    for i in $(seq "$procs"); do grep -q '^live:' "$dir/load-$i.log" || ready=0; done
    ((ready)) && break
    sleep 0.1
  done
  sleep 5
  kill -USR1 "${load_pids[@]}"
  local cpu0 cpu1 rss
  cpu0=$(tree_ticks "$server_pid")
  sleep "$seconds"
  cpu1=$(tree_ticks "$server_pid")
  rss=$(tree_rss_kib "$server_pid")
  kill -USR2 "${load_pids[@]}"
  # What the load does to a frame's way: one more player, of a stream of its own, measures it.
  "$load" relay-delay "$host:1937" --seconds=5 >"$dir/delay.txt" 2>"$dir/delay.log" || true
  local delay
  delay=$(awk '/^relay delay/ { print $(NF - 4) "/" $(NF - 2) }' "$dir/delay.txt")
  local playing=0
  for i in $(seq "$procs"); do
    playing=$((playing + $(grep -E '^t=' "$dir/load-$i.log" | tail -1 | sed -E 's/.*playing=([0-9]+).*/\1/')))
  done
  for pid in "${load_pids[@]}" "$source" "$server_pid"; do kill "$pid" 2>/dev/null || true; wait "$pid" || true; done
  local label
  label=$([[ $kind == ours ]] && echo "zendra-server, $threads thread$([[ $threads == 1 ]] || echo s)" || echo "nginx-rtmp, 8 workers")
  sort -n "$dir"/rates-*.txt | awk -v label="$label" -v count="$count" -v playing="$playing" -v hz="$(getconf CLK_TCK)" \
      -v s="$seconds" -v c0="$cpu0" -v c1="$cpu1" -v rss="$rss" -v delay="${delay:-none}" '
    { rate[NR] = $1 }
    END {
      cpu = (c1 - c0) / hz
      printf "%-26s %7d %8d %9.2f %10.1f %7.1f %7.1f %9.1f %14s\n", label, count, playing, cpu / s,
        1e6 * cpu / s / (playing > 0 ? playing : 1), rate[1], rate[int((NR + 1) / 2)], rss / (playing > 0 ? playing : 1),
        delay
    }'
}

echo "== (e) one 600 kbit/s stream through the relay on 1 and 8 threads and nginx-rtmp on 8 workers, each alone"
printf "%-26s %7s %8s %9s %10s %7s %7s %9s %14s\n" relay players playing "CPU cores" "us/player-s" "fps min" "fps med" \
  "KiB/player" "delay p50/p99"
run=0
for count in ${thread_players//,/ }; do
  for relay in "ours 1" "ours 8" "nginx 8"; do
    run=$((run + 1))
    threads_run ${relay% *} ${relay#* } "$threads_net.$run" "$count"
  done
done
echo "logs in $work"
