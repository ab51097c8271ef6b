#!/usr/bin/env bash
# Times the real program uploading a generated tree to a local ProFTPD against rclone sync to
# the same server: a first run into an empty folder and a run with nothing to do, wall and CPU
# time, peak memory, the commands each sent (from the server's command log) and what each
# left differing. The server runs from the configuration
# template of the tests' harness (testing/servers/proftpd.conf.in), on 127.0.0.1.
# usage: bench/pendrelsync_ftp.sh [FILES]   (default 10000; the release build must exist)
# PENDRELSYNC_FTP_COPIERS: the profile's copiers (default 4, as many as rclone's transfers).
# PENDRELSYNC_FTP_METHOD: the side's FTP transport (default 2, the one that lists a whole
# tree over further connections; 0 the default transport, 1).
# The profile keeps the change-tracking database and reads back the times the server lists,
# and lists the server's whole tree (the recursive "LIST -alR" mode), which goes as MLSD of
# each folder, with every file's time to the second, on ProFTPD.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
copiers="${PENDRELSYNC_FTP_COPIERS:-4}"
method="${PENDRELSYNC_FTP_METHOD:-2}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
template="$root/testing/servers/proftpd.conf.in"
tmp="${TMPDIR:-/tmp}"

bench="ftp bench"
source "$(dirname "$0")/remote_bench.sh"
install_bench_peers
require "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/sbin/proftpd \
  /usr/lib/proftpd/mod_tls.so /usr/bin/time openssl rclone rsync

# The same tree the end-to-end bench makes, kept between runs.
tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

make_work_folder pendrelsync-ftp

# ---- The server, configured as the harness configures it.
user=bench
password="bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
home="$work/home"
# The profile's remote folder is there, as a backup folder would be; rclone makes its own.
mkdir -p "$home/pendrelsync" "$work/logs" "$work/config"
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server-key.pem" \
  -out "$work/server.pem" -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
hash="$(openssl passwd -6 -stdin <"$work/password")"
account_user="$(id -un)" account_group="$(id -gn)"
echo "$user:$hash:$(id -u):$(id -g)::$home:/bin/false" >"$work/ftpd.passwd"
echo "$account_group:x:$(id -g):" >"$work/ftpd.group"
chmod 600 "$work/ftpd.passwd" "$work/ftpd.group"
# Started as root the session is shut in the home folder; otherwise paths are the full ones.
if ((EUID == 0)); then
  root_login=on shut_in="DefaultRoot ~" remote_base=""
else
  root_login=off shut_in="" remote_base="$home"
fi
# MODE Z is off unless PENDRELSYNC_FTP_MODEZ=1: rclone does not compress, and ProFTPD pauses
# about 0.4 s at every compressed upload.
deflate=off
[[ "${PENDRELSYNC_FTP_MODEZ:-0}" == 1 ]] && deflate=on
read -r port implicit_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
sed -e "s|@PORT@|$port|g" -e "s|@IMPLICIT_PORT@|$implicit_port|g" -e "s|@FOLDER@|$work|g" \
  -e "s|@USER@|$account_user|g" -e "s|@GROUP@|$account_group|g" \
  -e "s|@ROOT_LOGIN@|$root_login|g" -e "s|@SHUT_IN_HOME@|$shut_in|g" \
  -e "s|@CERTIFICATE@|$work/server.pem|g" -e "s|@KEY@|$work/server-key.pem|g" \
  -e "s|@VERIFY_CLIENT@|off|g" -e "s|@CLIENT_CA@|$work/server.pem|g" \
  -e "s|^\( *DeflateEngine *\)on|\1$deflate|" \
  "$template" >"$work/proftpd.conf"
# The configuration logs every command the server receives once, one line each, in
# $work/commands.log: the count of commands a file.
/usr/sbin/proftpd -n -q -c "$work/proftpd.conf" >"$work/proftpd.out" 2>&1 &
server_pid=$!
wait_for_server ProFTPD "$port" "$server_pid" "$work/proftpd.out"

# ---- The two clients.
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
"$bin/pendrelsync-addprofile" --ini "$work/ftp.ini" --name FTP --left "$tree" \
  --right "ftp://$user@127.0.0.1:$port$remote_base/pendrelsync" --copiers "$copiers" \
  --password-file "$work/password" --option UseQuellin=yes --option DetectUnchangedRight=yes \
  --option EngineOption1066=yes --option RightFtp.ListingMode=2 \
  --option RightFtp.TransportMethod="$method" >/dev/null
sync_run=("$bin/pendrelsync" "/INI=$work/ftp.ini" "/LOGPATH=$work/logs" /RUN=FTP)
export RCLONE_CONFIG="$work/rclone.conf" RCLONE_FTP_HOST=127.0.0.1 RCLONE_FTP_PORT="$port"
export RCLONE_FTP_USER="$user"
RCLONE_FTP_PASS="$(rclone obscure - <"$work/password")"
export RCLONE_FTP_PASS
rclone_run=(rclone sync "$tree" :ftp:rclone)

requests_logged() { wc -l <"$work/commands.log" 2>/dev/null || echo 0; }

# Reads the tree once so that neither client pays for a cold cache.
find "$tree" -type f -exec cat {} + >/dev/null
measure_requests first_rclone "${rclone_run[@]}"
measure_requests first "${sync_run[@]}"
first_results="$(short_results FTP)"
measure_requests idle_rclone "${rclone_run[@]}"
measure_requests idle "${sync_run[@]}"
idle_results="$(short_results FTP)"

echo "FTP upload of $files files ($(du -sh "$tree" | cut -f1)) to ProFTPD on 127.0.0.1;" \
  "FTP method $method, $copiers copiers, rclone's defaults; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
report "first run" first first_rclone "rclone sync"
report "nothing to do" idle idle_rclone "rclone sync"
echo "pendrelsync: first run $first_results; nothing to do $idle_results"
echo "files left differing: pendrelsync $(differing "$home/pendrelsync"), rclone $(differing "$home/rclone")"
