#!/usr/bin/env bash
# Times the real program with nothing to do over generated trees of several sizes against
# `rsync -a --delete` over the same trees, in the same run: wall and CPU time and peak memory,
# and CPU and memory per file above what a profile of one file costs (the fixed cost of every
# run), so that a cost that grows faster than the files shows.
# usage: bench/pendrelsync_scale.sh [FILES...]   (default 10000 100000 300000; the release
#        build must exist; a tree of 300,000 files takes about 4 GB, made once and kept)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000 300000)
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"

"$root/scripts/setup" --bench >/dev/null
for needed in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/time rsync; do
  command -v "$needed" >/dev/null || {
    echo "scale: $needed is missing (scripts/setup --bench, scripts/build release)" >&2
    exit 2
  }
done
source "$(dirname "$0")/bench_tree.sh"

work="$(mktemp -d "$tmp/pendrelsync-scale.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/config"
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"

# best_of3 NAME COMMAND...: the fastest of three runs: NAME_s (wall seconds), NAME_cpu (user
# and system seconds) and NAME_kb (peak resident KiB) of that run.
best_of3() {
  local name="$1" round seconds peak user system best=""
  shift
  for round in 1 2 3; do
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >"$work/$name.out" 2>&1 || {
      echo "scale: $name failed:" >&2
      tail -n 20 "$work/$name.out" >&2
      exit 1
    }
    read -r seconds peak user system <"$work/time"
    if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best="$seconds"
      printf -v "${name}_s" '%s' "$seconds"
      printf -v "${name}_kb" '%s' "$peak"
      printf -v "${name}_cpu" '%s' "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
    fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }
# above_fixed VALUE FIXED FILES UNIT: VALUE less the one-file run's FIXED, per file, times UNIT.
above_fixed() {
  awk -v v="$1" -v f="$2" -v n="$3" -v unit="$4" 'BEGIN { printf "%.2f", (v - f) * unit / n }'
}

# idle_run FILES TREE: both tools over TREE and a hard-linked copy of it (equal sizes and
# times: nothing to do for either).
idle_run() {
  local files="$1" tree="$2"
  rm -rf "$work/copy"
  cp -al "$tree" "$work/copy"
  "$bin/pendrelsync-addprofile" --ini "$work/scale.ini" --name "Scale$files" --left "$tree" \
    --right "$work/copy" >/dev/null
  best_of3 ours "$bin/pendrelsync" "/INI=$work/scale.ini" "/LOGPATH=$work/logs" "/RUN=Scale$files"
  best_of3 rsync rsync -a --delete "$tree/" "$work/copy/"
  rm -rf "$work/copy"
}

# A tree of one file: what a run costs before any file.
mkdir -p "$work/one"
head -c 4096 /dev/urandom >"$work/one/file.dat"
idle_run 1 "$work/one"
fixed_cpu="$ours_cpu" fixed_kb="$ours_kb" rsync_fixed_cpu="$rsync_cpu"
rows="$(printf '%7d file   pendrelsync %6.2f s cpu %6.2f s %7d KiB | rsync %6.2f s cpu %6.2f s %7d KiB' \
  1 "$ours_s" "$ours_cpu" "$ours_kb" "$rsync_s" "$rsync_cpu" "$rsync_kb")"$'\n'
for files in "${sizes[@]}"; do
  tree="$tmp/pendrelsync-bench-tree-$files"
  make_bench_tree "$tree" "$files" "$gentree" 2>/dev/null
  idle_run "$files" "$tree"
  rows+="$(printf '%7d files  pendrelsync %6.2f s cpu %6.2f s %7d KiB' \
    "$files" "$ours_s" "$ours_cpu" "$ours_kb")"
  rows+="$(printf ' (above one file: %s us cpu, %s bytes a file)' \
    "$(above_fixed "$ours_cpu" "$fixed_cpu" "$files" 1e6)" \
    "$(above_fixed "$ours_kb" "$fixed_kb" "$files" 1024)")"
  rows+="$(printf ' | rsync %6.2f s cpu %6.2f s %7d KiB (%s us cpu a file) | cpu x%s memory x%s' \
    "$rsync_s" "$rsync_cpu" "$rsync_kb" "$(above_fixed "$rsync_cpu" "$rsync_fixed_cpu" "$files" 1e6)" \
    "$(ratio "$ours_cpu" "$rsync_cpu")" "$(ratio "$ours_kb" "$rsync_kb")")"$'\n'
done
echo "nothing to do, one-way, without a database; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
printf '%s' "$rows"
