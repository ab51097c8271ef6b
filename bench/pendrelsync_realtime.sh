#!/usr/bin/env bash
# Times a real-time profile: from a change of a few files in a large tree to the end of the run
# that carries them out (the scheduler starts it 5 s after the change), against a complete run
# ("/RUN=") of the same tree with the same changes. The first should not grow with the tree.
# usage: bench/pendrelsync_realtime.sh [FILES] [CHANGED]   (default 100000 and 5; the release
# build must exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-100000}"
changed="${2:-5}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"

for needed in "$bin/pendrelsync" "$bin/pendrelsync-addprofile"; do
  [[ -x "$needed" ]] || { echo "realtime: $needed is missing (scripts/build release)" >&2; exit 2; }
done

tree="$tmp/pendrelsync-bench-tree-$files"
[[ "$files" == 100000 && -n "${PENDRELSYNC_BENCH_TREE:-}" ]] && tree="$PENDRELSYNC_BENCH_TREE"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

work="$(mktemp -d "$tmp/pendrelsync-realtime.XXXXXX")"
scheduler=""
clean_up() {
  [[ -n "$scheduler" ]] && kill "$scheduler" 2>/dev/null && wait "$scheduler" 2>/dev/null || true
  rm -rf "$work"
}
trap clean_up EXIT
mkdir -p "$work/config" "$work/run" "$work/synced"
cp -a "$tree" "$work/source"
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
export PENDRELSYNC_RUNDIR="$work/run"
ini="$work/realtime.ini"
"$bin/pendrelsync-addprofile" --ini "$ini" --name Live --left "$work/source" \
  --right "$work/synced" --option MonitorFolders=yes >/dev/null
# The timer log tells when each run began and ended.
sed -i 's|^\[Main\]\r$|[Main]\r\nTimerLogFile='"$work"'/timer.log\r|' "$ini"

now() { date +%s.%N; }
# Changes `changed` files spread over the tree (a different set each round).
change_files() {
  find "$work/source" -type f -name "*.dat" | awk -v n="$changed" -v r="$1" \
    'NR % 997 == r && count < n { print; count++ }' | while read -r file; do
    echo "changed in round $1" >>"$file"
  done
}

# The first synchronisation copies the tree; it is not measured.
"$bin/pendrelsync" "/INI=$ini" /RUN=Live >"$work/first.out"

change_files 1
start=$(now)
"$bin/pendrelsync" "/INI=$ini" /RUN=Live >"$work/complete.out"
complete=$(echo "$(now) - $start" | bc)

# The scheduler with the profile watching its folders. Its first pass comes 10 s after the
# start; the profile then runs on changes only.
"$bin/pendrelsync" /TIMERASAPP PENDRELSYNC_IDLE_START_SECONDS=0 "/INI=$ini" >"$work/timer.out" &
scheduler=$!
runs() { grep -c " Live: " "$work/timer.out" || true; }
for _ in $(seq 1 600); do
  grep -q "Monitoring Folders | Live" <("$bin/pendrelsync" --control status 2>/dev/null) && break
  sleep 0.5
done
before=$(runs)
change_files 2
start=$(now)
for _ in $(seq 1 1200); do
  (($(runs) > before)) && break
  sleep 0.05
done
realtime=$(echo "$(now) - $start" | bc)
(($(runs) > before)) || { echo "realtime: the change did not run the profile" >&2; exit 1; }

# The real-time run itself, from the timer log's "Running" to its "Completed" line.
seconds_of() { date -d "$1" +%s.%N; }
last_run=$(grep -E " (Running|Completed) Live" "$work/timer.log" | tail -2 |
  sed -E 's/.*([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}).*/\1/')
run_only=$(echo "$(seconds_of "$(echo "$last_run" | tail -1)") - $(seconds_of "$(echo "$last_run" | head -1)")" | bc)
printf '%s files, %s changed: complete run %.2f s; change to end of its real-time run %.2f s ' \
  "$files" "$changed" "$complete" "$realtime"
printf '(5 s of it the scheduler'\''s wait after a change; the run itself %.0f s to the second)\n' \
  "$run_only"
tail -1 "$work/timer.out"
