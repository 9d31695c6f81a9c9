#!/usr/bin/env bash
# The relay through edges, on loopback, with a release build:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF
#   cmake --build build/bench --target zendra-server zendra-load zendra-first-keyframe
#   bench/cluster/run-bench.sh [BUILD_DIR (default build/bench)] [--hosts=127.0.56] [--players=N (default 1000)]
#       [--seconds=N (default 20)]
# One 600 kbit/s stream published to an origin (HOSTS.1) and played by `players` players on
# each of two edges (HOSTS.2, HOSTS.3, zendra-server --origin), and, in the same run, by as
# many players on a single relay (HOSTS.4) that gets the same stream published straight to it.
# First the wait of a new player for its first keyframe, on an edge (its first run starts the
# pull; the later ones find it running) and on the single relay (target: 0.3 s). Then the
# players each edge and the single relay serve per core (players divided by the fraction of
# a core each used over the same window), their ratio (target: within 1.2), and the origin's CPU.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
hosts=127.0.56
players=1000
seconds=20
for arg in "$@"; do
  case $arg in
    --hosts=*) hosts=${arg#*=} ;;
    --players=*) players=${arg#*=} ;;
    --seconds=*) seconds=${arg#*=} ;;
    *) echo "unknown argument $arg (see the head of $0)" >&2; exit 2 ;;
  esac
done
origin_host=$hosts.1
edge_hosts=("$hosts.2" "$hosts.3")
single_host=$hosts.4
server=$build/src/server/zendra-server
load=$build/bench/server/zendra-load
first_keyframe=$build/bench/cluster/zendra-first-keyframe
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/zendra-cluster-bench.XXXXXX)
source bench/lib.sh

relay() { # HOST LOG [ARGS…]: a live-only zendra-server; its pid in $relay_pid
  local host=$1 log=$2
  shift 2
  "$server" --room=off --live="$host:1937" --max-connections=$((players + 100)) "$@" 2>"$log" &
  relay_pid=$!
  pids+=($relay_pid)
  listening "$host" 1937
}

make_source "$work/source.flv"

relay "$origin_host" "$work/origin.log"
origin=$relay_pid
edges=()
for i in 0 1; do
  relay "${edge_hosts[$i]}" "$work/edge$((i + 1)).log" --origin="rtmp://$origin_host:1937/hls"
  edges+=($relay_pid)
done
relay "$single_host" "$work/single.log"
single=$relay_pid

for host in "$origin_host" "$single_host"; do
  ffmpeg -hide_banner -loglevel error -re -stream_loop -1 -i "$work/source.flv" -c copy -f flv \
    "rtmp://$host:1937/hls/meeting" 2>"$work/publish-$host.log" &
  pids+=($!)
done
sleep 2

echo "== first keyframe of a new player on edge 1: the first run starts the pull"
"$first_keyframe" "${edge_hosts[0]}:1937" --runs=7
echo "== the same on the single relay"
"$first_keyframe" "$single_host:1937" --runs=7

echo "== one 600 kbit/s stream: $players players on each of 2 edges, and $players on a single relay"
sides=(edge1 edge2 single)
side_hosts=("${edge_hosts[0]}" "${edge_hosts[1]}" "$single_host")
loads=()
for i in 0 1 2; do
  "$load" live "${side_hosts[$i]}:1937" --players="$players" --seconds=$((seconds + 60)) --threads=3 \
    >"$work/load-${sides[$i]}.log" 2>&1 &
  loads+=($!)
  pids+=($!)
done
# Measure once every player is connected, and the servers have settled.
for _ in $(seq 600); do
  ready=1
  for side in "${sides[@]}"; do grep -q '^live:' "$work/load-$side.log" || ready=0; done
  [[ $ready == 1 ]] && break
  sleep 0.1
done
sleep 3
measured=("${edges[0]}" "${edges[1]}" "$single" "$origin")
before=()
for pid in "${measured[@]}"; do before+=("$(cpu_ticks "$pid")"); done
sleep "$seconds"
after=()
for pid in "${measured[@]}"; do after+=("$(cpu_ticks "$pid")"); done
hz=$(getconf CLK_TCK)
kill "${loads[@]}"
wait "${loads[@]}" || true

for side in "${sides[@]}"; do
  echo "-- players of $side:"
  grep -E '^live:' "$work/load-$side.log" | head -1
  grep -E '^t=' "$work/load-$side.log" | sed -n "4,$((seconds + 3))p" | awk '
    { split($2, p, "="); split($4, v, "="); split($NF, m, "="); players = p[2]; video += v[2]; mbit += m[2]; n++ }
    END { printf "   %d players; per second: %.0f video frames (%.1f per player), %.0f Mbit/s\n", players, video / n, video / n / players, mbit / n }'
done
awk -v players="$players" -v s="$seconds" -v hz="$hz" \
    -v e1="$(( ${after[0]} - ${before[0]} ))" -v e2="$(( ${after[1]} - ${before[1]} ))" \
    -v one="$(( ${after[2]} - ${before[2]} ))" -v o="$(( ${after[3]} - ${before[3]} ))" 'BEGIN {
  for (i = 1; i <= 3; i++) {
    ticks = i == 1 ? e1 : i == 2 ? e2 : one
    name = i == 1 ? "edge 1" : i == 2 ? "edge 2" : "single relay"
    core = ticks / hz / s
    perCore[i] = core > 0 ? players / core : 0
    printf "%-12s %5.1f%% of a core: %.0f players per core\n", name, 100 * core, perCore[i]
  }
  edge = (perCore[1] + perCore[2]) / 2
  printf "players per edge core / single relay: %.2f (%.0f vs %.0f)\n", edge / perCore[3], edge, perCore[3]
  printf "origin: %.1f%% of a core for 2 pulls\n", 100 * o / hz / s
}'
echo "logs in $work"
