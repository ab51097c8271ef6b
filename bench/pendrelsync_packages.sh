#!/usr/bin/env bash
# Times the real program packing a generated tree into ZIP packages (fastest Deflate, 1,000
# files a package) against `zip -r -1` packing the same tree into one archive, in the same run;
# then the file encryption of method 2 (AES-256) on one file against `openssl enc -aes-256-cbc`.
# Wall and CPU time, peak memory and the bytes each left.
# usage: bench/pendrelsync_packages.sh [FILES] [MEGABYTES]   (default 10000 and 1024; the
#        release build must exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
megabytes="${2:-1024}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"
"$root/scripts/setup" --bench >/dev/null
for tool in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/time zip openssl; do
  command -v "$tool" >/dev/null || { echo "packages bench: $tool is missing" >&2; exit 2; }
done

tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

work="$(mktemp -d "$tmp/pendrelsync-packages.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/right" "$work/logs" "$work/big" "$work/sealed" "$work/temp"

# Wall seconds, CPU seconds (user and system) and peak kB of one command, on one line.
measure() {
  local label="$1"
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1 &
  local pid=$!
  wait "$pid" || { echo "packages bench: $label failed" >&2; exit 1; }
  read -r seconds peak user system <"$work/time"
  cpu="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
  printf '%-24s %8.2f s cpu %6.2f s %8d kB peak\n' "$label" "$seconds" \
    "$cpu" "$peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
file_bytes() { find "$1" -type f -printf '%s\n' | awk '{n += $1} END {print n + 0}'; }

"$bin/pendrelsync-addprofile" --ini "$work/settings.ini" --name PackBench --left "$tree" \
  --right "$work/right" --option UseZipPackages=yes --option ZipMaxFiles=1000 >/dev/null
measure "pendrelsync packages" "$bin/pendrelsync" "/INI=$work/settings.ini" \
  "/LOGPATH=$work/logs" "TEMP=$work/temp" /RUN=PackBench
ours_s="$seconds" ours_cpu="$cpu"
cd "$tree"
measure "zip -r -1" zip -r -1 -q "$work/all.zip" .
cd - >/dev/null
echo "time x$(ratio "$ours_s" "$seconds") cpu x$(ratio "$ours_cpu" "$cpu") of zip -r -1"
printf 'stored: pendrelsync %s bytes in %s packages, zip -r %s bytes in one file; source %s bytes\n' \
  "$(file_bytes "$work/right")" "$(find "$work/right" -type f | wc -l)" \
  "$(stat -c %s "$work/all.zip")" "$(file_bytes "$tree")"

# File encryption, method 2, of one file of random bytes.
head -c "$((megabytes << 20))" /dev/urandom >"$work/big/data.bin"
echo "bench pass phrase" >"$work/pass.txt"
"$bin/pendrelsync-addprofile" --ini "$work/settings.ini" --name SealBench --left "$work/big" \
  --right "$work/sealed" --option EncryptionMode=2 >/dev/null
"$bin/pendrelsync-addprofile" --ini "$work/settings.ini" --name SealBench --password-stdin \
  EncryptionPassword <"$work/pass.txt" >/dev/null
measure "pendrelsync method 2" "$bin/pendrelsync" "/INI=$work/settings.ini" \
  "/LOGPATH=$work/logs" "TEMP=$work/temp" /RUN=SealBench
measure "openssl aes-256-cbc" openssl enc -aes-256-cbc -pbkdf2 -pass file:"$work/pass.txt" \
  -in "$work/big/data.bin" -out "$work/openssl.bin"
printf 'encrypted %s MB: pendrelsync %s bytes, openssl %s bytes\n' "$megabytes" \
  "$(file_bytes "$work/sealed")" "$(stat -c %s "$work/openssl.bin")"
