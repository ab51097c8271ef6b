#!/usr/bin/env bash
# Times the real program over a generated tree against cp -a and rsync: wall time and peak memory.
# usage: bench/pendrelsync_e2e.sh [FILES]   (default 100000; the release build must exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-100000}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"

for needed in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/time rsync; do
  command -v "$needed" >/dev/null || {
    echo "e2e: $needed is missing (scripts/setup, scripts/build release)" >&2
    exit 2
  }
done

# The same tree the other file benchmarks use, made once and kept.
tree="$tmp/pendrelsync-bench-tree-$files"
[[ "$files" == 100000 && -n "${PENDRELSYNC_BENCH_TREE:-}" ]] && tree="$PENDRELSYNC_BENCH_TREE"
if [[ ! -e "$tree.complete" ]]; then
  rm -rf "$tree"
  python3 "$gentree" "$tree" "$files"
  touch "$tree.complete"
fi

work="$(mktemp -d "$tmp/pendrelsync-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source="$work/source" # a copy, since the third run changes it
mkdir -p "$work/logs" "$work/config" "$work/synced"
cp -a "$tree" "$source"
# Reads the copy once so that neither side pays for a cold cache.
find "$source" -type f -exec cat {} + >/dev/null

export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
"$bin/pendrelsync-addprofile" --ini "$work/e2e.ini" --name E2E \
  --left "$source" --right "$work/synced" >/dev/null

# measure NAME COMMAND...: sets NAME_s (wall seconds) and NAME_kb (peak resident KiB).
measure() {
  local name="$1" stats="$work/$1.time" status=0
  shift
  /usr/bin/time -f '%e %M' -o "$stats" "$@" >"$work/$name.out" 2>&1 || status=$?
  if ((status)); then
    echo "e2e: $name failed with exit code $status:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  fi
  read -r "${name}_s" "${name}_kb" <"$stats"
}

sync_run=("$bin/pendrelsync" "/INI=$work/e2e.ini" "/LOGPATH=$work/logs" /RUN=E2E)

# Files whose size or time differ between the source and a destination (folders aside).
differing() { rsync -a -n -i "$source/" "$1/" | grep -vc '^\.d' || true; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }

report() { # report LABEL OURS THEIRS TOOL
  local ours_s="${2}_s" ours_kb="${2}_kb" theirs_s="${3}_s" theirs_kb="${3}_kb"
  printf '%-22s pendrelsync %7.2f s %8d KiB | %-16s %7.2f s %8d KiB | time x%s memory x%s\n' \
    "$1" "${!ours_s}" "${!ours_kb}" "$4" "${!theirs_s}" "${!theirs_kb}" \
    "$(ratio "${!ours_s}" "${!theirs_s}")" "$(ratio "${!ours_kb}" "${!theirs_kb}")"
}

measure first "${sync_run[@]}"
measure copy cp -a "$source/." "$work/copied"
first_left="$(differing "$work/synced")"

measure idle "${sync_run[@]}"
measure idle_rsync rsync -a --delete "$source/" "$work/copied/"
idle_left="$(differing "$work/synced")"

# One file in a hundred gets a new modification time.
find "$source" -type f | sort | awk 'NR % 100 == 0' | xargs -d '\n' touch
touched="$(find "$source" -type f | sort | awk 'NR % 100 == 0' | wc -l)"
measure changed "${sync_run[@]}"
measure changed_rsync rsync -a --delete "$source/" "$work/copied/"
changed_left="$(differing "$work/synced")"

echo "pendrelsync end to end over $files files ($(du -sh "$source" | cut -f1)), $touched touched:"
report "first run (empty)" first copy "cp -a"
report "nothing to do" idle idle_rsync "rsync -a --delete"
report "1% touched" changed changed_rsync "rsync -a --delete"
echo "files left differing after each run: $first_left, $idle_left, $changed_left"
