#!/usr/bin/env bash
# Times the real program uploading a generated tree to nginx's WebDAV server against rclone
# sync to the same server: a first run into an empty folder and a run with nothing to do,
# wall and CPU time, peak memory and requests, and what each left differing. The server runs
# from the configuration template of the tests' harness (testing/servers/nginx-dav.conf.in),
# on 127.0.0.1.
# usage: bench/pendrelsync_webdav.sh [FILES]   (default 10000; the release build must exist)
# PENDRELSYNC_WEBDAV_COPIERS: the profile's copiers (default 4, as many as rclone's transfers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
copiers="${PENDRELSYNC_WEBDAV_COPIERS:-4}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
template="$root/testing/servers/nginx-dav.conf.in"
tmp="${TMPDIR:-/tmp}"

bench="webdav bench"
source "$(dirname "$0")/remote_bench.sh"
install_bench_peers
require "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/sbin/nginx \
  /usr/lib/nginx/modules/ngx_http_dav_ext_module.so /usr/bin/time openssl rclone rsync

# The same tree the end-to-end bench makes, kept between runs.
tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

make_work_folder pendrelsync-webdav
# nginx's workers, which run as another user when the bench runs as root, reach the served
# folder through it.
chmod 755 "$work"

# ---- The server, configured as the harness configures it.
user=bench
password="bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
served="$work/www/dav"
# The profile's remote folder is there, as a backup folder would be; rclone makes its own.
mkdir -p "$served/pendrelsync" "$work/tmp" "$work/logs" "$work/config"
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"
echo "$user:$(openssl passwd -6 -stdin <"$work/password")" >"$work/htpasswd"
user_line=""
((EUID == 0)) && user_line="user $(id -un) $(id -gn);"
port="$(/usr/bin/python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
sed -e "s|@PORT@|$port|g" -e "s|@FOLDER@|$work|g" -e "s|@USER_LINE@|$user_line|g" \
  -e "s|@SSL@||g" -e "s|@CERTIFICATE_LINES@||g" \
  "$template" >"$work/nginx.conf"
/usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g 'daemon off;' \
  >"$work/nginx.out" 2>&1 &
server_pid=$!
wait_for_server nginx "$port" "$server_pid" "$work/nginx.out"

# ---- The two clients. The side logs on with Basic, as rclone does.
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
"$bin/pendrelsync-addprofile" --ini "$work/webdav.ini" --name WebDAV --left "$tree" \
  --right "webdav://$user@127.0.0.1:$port/dav/pendrelsync" --copiers "$copiers" \
  --password-file "$work/password" --option RightFtp.SftpAuthTypes=1 >/dev/null
sync_run=("$bin/pendrelsync" "/INI=$work/webdav.ini" "/LOGPATH=$work/logs" /RUN=WebDAV)
export RCLONE_CONFIG="$work/rclone.conf" RCLONE_WEBDAV_URL="http://127.0.0.1:$port/dav"
export RCLONE_WEBDAV_VENDOR=other RCLONE_WEBDAV_USER="$user"
RCLONE_WEBDAV_PASS="$(rclone obscure - <"$work/password")"
export RCLONE_WEBDAV_PASS
rclone_run=(rclone sync "$tree" :webdav:rclone)

requests_logged() { wc -l <"$work/requests.log" 2>/dev/null || echo 0; }

# Reads the tree once so that neither client pays for a cold cache.
find "$tree" -type f -exec cat {} + >/dev/null
measure_requests first_rclone "${rclone_run[@]}"
measure_requests first "${sync_run[@]}"
first_results="$(short_results WebDAV)"
measure_requests idle_rclone "${rclone_run[@]}"
measure_requests idle "${sync_run[@]}"
idle_results="$(short_results WebDAV)"

echo "WebDAV upload of $files files ($(du -sh "$tree" | cut -f1)) to nginx on 127.0.0.1;" \
  "$copiers copiers, rclone's defaults; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
report "first run" first first_rclone "rclone sync"
report "nothing to do" idle idle_rclone "rclone sync"
echo "pendrelsync: first run $first_results; nothing to do $idle_results"
echo "files left differing: pendrelsync $(differing "$served/pendrelsync"), rclone $(differing "$served/rclone")"
