#!/usr/bin/env bash
# Times the real program uploading a generated tree to s3rver against rclone sync (its "AWS"
# version 2 signature) to the same server: a first run into an empty bucket folder and a run
# with nothing to do, wall and CPU time, peak memory and requests, and how many objects each
# left.
# s3rver is the tests' server (scripts/setup --tests installs and patches it), on 127.0.0.1; it is
# slow, so the ratio is what counts.
# usage: bench/pendrelsync_s3.sh [FILES]   (default 10000; the release build must exist)
# PENDRELSYNC_S3_COPIERS: the profile's copiers (default 4, as many as rclone's transfers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
copiers="${PENDRELSYNC_S3_COPIERS:-4}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
s3rver="$root/testing/servers/node_modules/s3rver/bin/s3rver.js"
tmp="${TMPDIR:-/tmp}"

bench="s3 bench"
source "$(dirname "$0")/remote_bench.sh"
install_bench_peers
require "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/node "$s3rver" \
  /usr/bin/time rclone

# The same tree the end-to-end bench makes, kept between runs.
tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

make_work_folder pendrelsync-s3
mkdir -p "$work/data" "$work/logs" "$work/config"

# ---- The server: one line of output per request.
key=S3RVER
port="$(/usr/bin/python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/node "$s3rver" -d "$work/data" -a 127.0.0.1 -p "$port" >"$work/requests.log" 2>&1 &
server_pid=$!
wait_for_server s3rver "$port" "$server_pid" "$work/requests.log"

# ---- The two clients, each into a bucket of its own that it makes itself.
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
printf '%s\n' "$key" >"$work/password"
chmod 600 "$work/password"
"$bin/pendrelsync-addprofile" --ini "$work/s3.ini" --name S3 --left "$tree" \
  --right "s3://$key@pendrelbench/pendrelsync" --copiers "$copiers" \
  --password-file "$work/password" >/dev/null
# The service's name is pinned to this machine; nothing is looked up.
sed -i "s|^\[Main\]\r\$|&\nS3ServiceHost=s3.amazonaws.com:$port\r\nS3ServiceAddress=127.0.0.1\r|" \
  "$work/s3.ini"
sync_run=("$bin/pendrelsync" "/INI=$work/s3.ini" "/LOGPATH=$work/logs" /RUN=S3)
export RCLONE_CONFIG="$work/rclone.conf" RCLONE_S3_PROVIDER=Other
export RCLONE_S3_ENDPOINT="http://127.0.0.1:$port" RCLONE_S3_FORCE_PATH_STYLE=true
export RCLONE_S3_V2_AUTH=true RCLONE_S3_ACCESS_KEY_ID="$key" RCLONE_S3_SECRET_ACCESS_KEY="$key"
# The AWS library in rclone fails on a CA bundle named in the environment, whose client it
# cannot adapt; plain HTTP needs none.
unset AWS_CA_BUNDLE
rclone_run=(rclone sync "$tree" :s3:rclonebench/rclone)

# The requests s3rver logged: one line with the status and the time each ("... 200 6ms").
requests_logged() { grep -acE ' [0-9]{3} [0-9]+ms' "$work/requests.log" || true; }
objects() { find "$work/data/$1" -name '*._S3rver_object' 2>/dev/null | wc -l; }

# Reads the tree once so that neither client pays for a cold cache.
find "$tree" -type f -exec cat {} + >/dev/null
measure_requests first_rclone "${rclone_run[@]}"
measure_requests first "${sync_run[@]}"
first_results="$(short_results S3)"
measure_requests idle_rclone "${rclone_run[@]}"
measure_requests idle "${sync_run[@]}"
idle_results="$(short_results S3)"

echo "S3 upload of $files files ($(du -sh "$tree" | cut -f1)) to s3rver on 127.0.0.1;" \
  "$copiers copiers, rclone's defaults; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
report "first run" first first_rclone "rclone sync"
report "nothing to do" idle idle_rclone "rclone sync"
echo "pendrelsync: first run $first_results; nothing to do $idle_results"
echo "objects stored of $(find "$tree" -type f | wc -l) files: pendrelsync $(objects pendrelbench)," \
  "rclone $(objects rclonebench)"
