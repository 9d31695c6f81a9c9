# shellcheck shell=bash
# Sourced by the benchmark scripts, from the top of the checkout. The processes a script starts go
# in `pids`; they are stopped, each by its pid, when the script exits.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# utime + stime of process $1, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Waits up to 5 s for a listener on host $1, port $2.
listening() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
# Writes 20 s of a 600 kbit/s stream (H.264 and AAC) to the FLV file $1.
make_source() {
  ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=640x360:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=22050 -t 20 -c:v libx264 -profile:v main -tune zerolatency -g 30 \
    -b:v 536k -maxrate 536k -bufsize 536k -c:a aac -b:a 64k -ar 22050 -f flv -y "$1"
}
