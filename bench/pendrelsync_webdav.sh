#!/usr/bin/env bash
# Times the real program uploading a generated tree to nginx's WebDAV server against rclone
# sync to the same server: a first run into an empty folder and a run with nothing to do,
# wall time, peak memory and requests, and what each left differing. The server runs from
# the configuration template of the tests' harness (testing/servers/nginx-dav.conf.in), on
# 127.0.0.1.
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

# The baseline is the bench's own need, not the build's: installed here, not by scripts/setup.
if ! command -v rclone >/dev/null; then
  sudo=""
  ((EUID == 0)) || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends rclone \
    >/dev/null
fi
for needed in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/sbin/nginx \
  /usr/lib/nginx/modules/ngx_http_dav_ext_module.so /usr/bin/time openssl rclone rsync; do
  command -v "$needed" >/dev/null || [[ -e "$needed" ]] || {
    echo "webdav bench: $needed is missing (scripts/setup, scripts/build release)" >&2
    exit 2
  }
done

# The same tree the end-to-end bench makes, kept between runs.
tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

work="$(mktemp -d "$tmp/pendrelsync-webdav.XXXXXX")"
chmod 755 "$work"
server_pid=""
clean_up() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT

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
  "$template" >"$work/nginx.conf"
/usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g 'daemon off;' \
  >"$work/nginx.out" 2>&1 &
server_pid=$!
for ((waited = 0; waited < 1000; ++waited)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.01
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
  echo "webdav bench: nginx did not start:" >&2
  cat "$work/nginx.out" "$work/error.log" >&2
  exit 1
}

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

# measure NAME COMMAND...: sets NAME_s (wall seconds), NAME_kb (peak resident KiB) and
# NAME_requests (requests the server logged meanwhile).
measure() {
  local name="$1" status=0 before
  shift
  before="$(wc -l <"$work/requests.log" 2>/dev/null || echo 0)"
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || status=$?
  if ((status)); then
    echo "webdav bench: $name failed with exit code $status:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  fi
  read -r "${name}_s" "${name}_kb" <"$work/$name.time"
  sleep 0.2 # nginx logs a request after its answer
  printf -v "${name}_requests" '%d' $(($(wc -l <"$work/requests.log") - before))
  echo "webdav bench: $name $(cut -d' ' -f1 "$work/$name.time") s" >&2
}

# Files whose content differs from the tree's, or that only one side holds.
differing() { rsync -r -c -n -i --delete "$tree/" "$1/" | grep -vc '^\.d' || true; }
short_results() { grep -h 'Short Results' "$(ls -t "$work/logs"/WebDAV*.log | head -1)" | tail -1 | tr -d '\r'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }
report() { # report LABEL OURS THEIRS
  local ours_s="${2}_s" ours_kb="${2}_kb" theirs_s="${3}_s" theirs_kb="${3}_kb"
  local ours_r="${2}_requests" theirs_r="${3}_requests"
  printf '%-16s pendrelsync %7.2f s %8d KiB %6d requests | rclone sync %7.2f s %8d KiB %6d requests | time x%s\n' \
    "$1" "${!ours_s}" "${!ours_kb}" "${!ours_r}" "${!theirs_s}" "${!theirs_kb}" "${!theirs_r}" \
    "$(ratio "${!ours_s}" "${!theirs_s}")"
}

# Reads the tree once so that neither client pays for a cold cache.
find "$tree" -type f -exec cat {} + >/dev/null
measure first_rclone "${rclone_run[@]}"
measure first "${sync_run[@]}"
first_results="$(short_results)"
measure idle_rclone "${rclone_run[@]}"
measure idle "${sync_run[@]}"
idle_results="$(short_results)"

echo "WebDAV upload of $files files ($(du -sh "$tree" | cut -f1)) to nginx on 127.0.0.1;" \
  "$copiers copiers, rclone's defaults; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
report "first run" first first_rclone
report "nothing to do" idle idle_rclone
echo "pendrelsync: first run $first_results; nothing to do $idle_results"
echo "files left differing: pendrelsync $(differing "$served/pendrelsync"), rclone $(differing "$served/rclone")"
