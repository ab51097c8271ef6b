#!/usr/bin/env bash
# Times the real program uploading a generated tree to a local OpenSSH sshd against rclone sync
# (":sftp:") and rsync -a -e ssh to the same server: a first run into an empty folder and a run
# with nothing to do, wall and CPU time, peak memory, the SFTP requests of each (rsync speaks
# its own protocol over the connection) and what each left differing. The server runs from the
# configuration template of the tests' harness (testing/servers/sshd_config.in), on 127.0.0.1,
# with a host key and a client key pair of its own; its SFTP server logs every request.
# usage: bench/pendrelsync_sftp.sh [FILES]   (default 10000; the release build must exist)
# PENDRELSYNC_SFTP_COPIERS: the profile's copiers (default 4, as many as rclone's transfers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
copiers="${PENDRELSYNC_SFTP_COPIERS:-4}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
template="$root/testing/servers/sshd_config.in"
tmp="${TMPDIR:-/tmp}"

bench="sftp bench"
source "$(dirname "$0")/remote_bench.sh"
install_bench_peers
require "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/sbin/sshd \
  /usr/lib/openssh/sftp-server ssh-keygen ssh /usr/bin/time rclone rsync

# The same tree the end-to-end bench makes, kept between runs.
tree="$tmp/pendrelsync-bench-tree-$files"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

make_work_folder pendrelsync-sftp

# ---- The server, configured as the harness configures it: the user that runs the bench logs
# on with its key, and a session starts in the home folder.
home="$work/home"
mkdir -p "$home/pendrelsync" "$work/logs" "$work/config" "$work/.ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_ed25519"
cp "$work/client_ed25519.pub" "$work/authorized_keys"
# Started by root, sshd keeps its unprivileged half there.
((EUID == 0)) && mkdir -p -m 0755 /run/sshd
port="$(/usr/bin/python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')"
# OpenSSH's own SFTP server logs each request it receives ("request N: open ...") at its
# most detailed level; sshd runs a subsystem's command through the shell, which sends that log
# to a file.
logging_sftp_server="/usr/lib/openssh/sftp-server -e -l DEBUG3 -d $home 2>>$work/sftp.log"
sed -e "s|@PORT@|$port|g" -e "s|@FOLDER@|$work|g" -e "s|@HOME@|$home|g" \
  -e "s|^Subsystem .*|Subsystem sftp $logging_sftp_server|" \
  "$template" >"$work/sshd_config"
/usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.out" 2>&1 &
server_pid=$!
wait_for_server sshd "$port" "$server_pid" "$work/sshd.out"
known_hosts="$work/.ssh/known_hosts"
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/host_ed25519.pub")" >"$known_hosts"
user="$(id -un)"

# ---- The three clients; each checks the host key against the same known-hosts file.
export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
"$bin/pendrelsync-addprofile" --ini "$work/sftp.ini" --name SFTP --left "$tree" \
  --right "sftp://$user@127.0.0.1:$port/pendrelsync" --copiers "$copiers" \
  --key "$work/client_ed25519" >/dev/null
# The program reads the user's known-hosts file.
sync_run=(env HOME="$work" "$bin/pendrelsync" "/INI=$work/sftp.ini" "/LOGPATH=$work/logs" /RUN=SFTP)
export RCLONE_CONFIG="$work/rclone.conf" RCLONE_SFTP_HOST=127.0.0.1 RCLONE_SFTP_PORT="$port"
export RCLONE_SFTP_USER="$user" RCLONE_SFTP_KEY_FILE="$work/client_ed25519"
export RCLONE_SFTP_KNOWN_HOSTS_FILE="$known_hosts"
# rclone checks every upload with a remote md5sum command of its own (a shell session per
# file); pendrelsync checks sizes, as the program does, so rclone is timed without that.
export RCLONE_SFTP_DISABLE_HASHCHECK=true
rclone_run=(rclone sync "$tree" :sftp:rclone)
ssh_command="ssh -p $port -i $work/client_ed25519 -o UserKnownHostsFile=$known_hosts"
ssh_command+=" -o StrictHostKeyChecking=yes -o BatchMode=yes"
rsync_run=(rsync -a --delete -e "$ssh_command" "$tree/" "$user@127.0.0.1:$home/rsync/")

# The requests the SFTP server received (its replies log "request N: sent ...").
requests_logged() {
  { grep -aE 'request [0-9]+: ' "$work/sftp.log" 2>/dev/null || true; } | grep -acv ': sent ' || true
}

# Reads the tree once so that no client pays for a cold cache.
find "$tree" -type f -exec cat {} + >/dev/null
measure_requests first_rclone "${rclone_run[@]}"
measure first_rsync "${rsync_run[@]}"
measure_requests first "${sync_run[@]}"
first_results="$(short_results SFTP)"
measure_requests idle_rclone "${rclone_run[@]}"
measure idle_rsync "${rsync_run[@]}"
measure_requests idle "${sync_run[@]}"
idle_results="$(short_results SFTP)"

echo "SFTP upload of $files files ($(du -sh "$tree" | cut -f1)) to OpenSSH's sshd on 127.0.0.1;" \
  "$copiers copiers, rclone without its md5sum check, rsync's defaults; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
report "first run" first first_rclone "rclone sync" first_rsync rsync
report "nothing to do" idle idle_rclone "rclone sync" idle_rsync rsync
echo "pendrelsync: first run $first_results; nothing to do $idle_results"
echo "files left differing: pendrelsync $(differing "$home/pendrelsync"), rclone $(differing "$home/rclone"), rsync $(differing "$home/rsync")"
