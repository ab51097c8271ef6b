#!/usr/bin/env bash
# Times the real program storing a generated tree with ZIP compression (each file a ZIP file of
# its own, maximum Deflate) against `zip -r -9` packing the same tree into one archive, in the
# same run: wall and CPU time, peak memory and the size of what each left.
# usage: bench/pendrelsync_zip.sh [FILES]   (default 10000; the release build must exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"
"$root/scripts/setup" --bench >/dev/null
for tool in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/time zip; do
  command -v "$tool" >/dev/null || { echo "zip bench: $tool is missing" >&2; exit 2; }
done

tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

work="$(mktemp -d "$tmp/pendrelsync-zip.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/right" "$work/logs"

# Wall seconds, CPU seconds (user and system) and peak kB of one command, on one line.
measure() {
  local label="$1"
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1 &
  local pid=$!
  wait "$pid" || { echo "zip bench: $label failed" >&2; exit 1; }
  read -r seconds peak user system <"$work/time"
  cpu="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
  printf '%-12s %8.2f s cpu %6.2f s %8d kB peak\n' "$label" "$seconds" "$cpu" "$peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

"$bin/pendrelsync-addprofile" --ini "$work/settings.ini" --name ZipBench --left "$tree" \
  --right "$work/right" --option ZipCompression=yes >/dev/null
measure pendrelsync "$bin/pendrelsync" "/INI=$work/settings.ini" "/LOGPATH=$work/logs" \
  /RUN=ZipBench
ours_s="$seconds" ours_cpu="$cpu"
cd "$tree"
measure "zip -r -9" zip -r -9 -q "$work/all.zip" .
cd - >/dev/null
echo "time x$(ratio "$ours_s" "$seconds") cpu x$(ratio "$ours_cpu" "$cpu") of zip -r -9"
# Bytes in the files below a folder (folders themselves not counted).
file_bytes() { find "$1" -type f ! -name '*.complete' -printf '%s\n' | awk '{n += $1} END {print n}'; }
printf 'stored: pendrelsync %s bytes in %s files, zip -r %s bytes in one file; source %s bytes\n' \
  "$(file_bytes "$work/right")" "$(find "$work/right" -type f | wc -l)" \
  "$(stat -c %s "$work/all.zip")" "$(file_bytes "$tree")"
