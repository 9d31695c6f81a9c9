#!/usr/bin/env bash
# Rooms across room nodes, on loopback, with a release build:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF
#   cmake --build build/bench --target zendra-server zendra-load
#   bench/cluster/run-rooms.sh [BUILD_DIR (default build/bench)] [--hosts=127.0.57] [--rooms=N (default 30)]
#       [--members=N (default 100)] [--rate=N (default 100)] [--seconds=N (default 10)]
# redis-server (HOSTS.10, no persistence) and three room nodes (HOSTS.11-13, --cluster) behind
# HAProxy (HOSTS.1:1987, TCP, least connections), so each room's members spread over the nodes.
# `rooms` rooms of `members` members each, one member of each sending `rate` "move" records a
# second (zendra-load room). Prints each room's delivery p50/p99/max and losses (target: p99
# at most 30 ms, none lost), and the CPU each node and Redis used over the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
hosts=127.0.57
rooms=30
members=100
rate=100
seconds=10
for arg in "$@"; do
  case $arg in
    --hosts=*) hosts=${arg#*=} ;;
    --rooms=*) rooms=${arg#*=} ;;
    --members=*) members=${arg#*=} ;;
    --rate=*) rate=${arg#*=} ;;
    --seconds=*) seconds=${arg#*=} ;;
    *) echo "unknown argument $arg (see the head of $0)" >&2; exit 2 ;;
  esac
done
server=$build/src/server/zendra-server
load=$build/bench/server/zendra-load
redis_host=$hosts.10
node_hosts=("$hosts.11" "$hosts.12" "$hosts.13")
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/zendra-rooms-bench.XXXXXX)
source bench/lib.sh

redis-server --bind "$redis_host" --port 6379 --dir "$work" --save '' --appendonly no --protected-mode no \
  >"$work/redis.log" 2>&1 &
redis_pid=$!
pids+=($redis_pid)
listening "$redis_host" 6379
node_pids=()
for i in "${!node_hosts[@]}"; do
  "$server" --room="${node_hosts[$i]}:1987" --live=off --cluster="redis://$redis_host:6379" --node="node$((i + 1))" \
    2>"$work/node$((i + 1)).log" &
  node_pids+=($!)
  pids+=($!)
  listening "${node_hosts[$i]}" 1987
done
{
  printf 'global\n  maxconn 8000\n'
  printf 'defaults\n  mode tcp\n  maxconn 8000\n  timeout connect 2s\n  timeout client 1h\n  timeout server 1h\n'
  printf 'frontend rooms\n  bind %s:1987\n  default_backend room_nodes\n' "$hosts.1"
  printf 'backend room_nodes\n  balance leastconn\n'
  for i in "${!node_hosts[@]}"; do printf '  server node%d %s:1987\n' "$((i + 1))" "${node_hosts[$i]}"; done
} >"$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
pids+=($!)
listening "$hosts.1" 1987

declare -A before
for pid in "$redis_pid" "${node_pids[@]}"; do before[$pid]=$(cpu_ticks "$pid"); done
start=$(date +%s.%N)
load_pids=()
for room in $(seq "$rooms"); do
  "$load" room "$hosts.1:1987" --room="room$room" --members="$members" --rate="$rate" --seconds="$seconds" \
    --threads=1 >"$work/room$room.txt" 2>"$work/room$room.log" &
  load_pids+=($!)
  pids+=($!)
done
failed=0
for pid in "${load_pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
hz=$(getconf CLK_TCK)

echo "rooms: $rooms x $members members over 3 room nodes, $rate moves/s per room for $seconds s"
awk '/^latency/ {
    for (i = 1; i < NF; i++) { if ($i == "p50") q = $(i + 1); if ($i == "p99") p = $(i + 1); if ($i == "max") m = $(i + 1) }
    s += q; n++; if (p > P) P = p; if (m > M) M = m
  } END { printf "latency ms: p50 (mean over the rooms) %.2f, p99 of the worst room %.2f, max %.2f\n", s / n, P, M }' \
  "$work"/room*.txt
awk '/^delivered/ {d += $2; e += $4; l += $6 + 0} END {printf "delivered %d of %d, lost %d\n", d, e, e - d}' \
  "$work"/room*.txt
echo "rooms whose load tool failed (a member refused, closed or a record lost): $failed"
for i in "${!node_pids[@]}"; do
  pid=${node_pids[$i]}
  echo "node$((i + 1)) CPU: $(echo "scale=1; 100 * ($(cpu_ticks "$pid") - ${before[$pid]}) / $hz / $elapsed" | bc) %"
done
echo "redis CPU: $(echo "scale=1; 100 * ($(cpu_ticks "$redis_pid") - ${before[$redis_pid]}) / $hz / $elapsed" | bc) %"
