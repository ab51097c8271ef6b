# Sourced by the benches of the remote transports (pendrelsync_ftp.sh, pendrelsync_sftp.sh,
# pendrelsync_webdav.sh, pendrelsync_s3.sh).
# They set `bench` (the name their messages begin with), `work` (their temporary folder) and
# `tree` (the tree they upload) before they call these.

# The peers of the benches (rclone, rsync, unison, zip, GNU time) are not needs of the build:
# scripts/setup --bench installs them, here when one is missing.
install_bench_peers() {
  "$root/scripts/setup" --bench >/dev/null
}

# require FILE...: ends the bench when a program or file it needs is missing.
require() {
  local needed
  for needed; do
    command -v "$needed" >/dev/null || [[ -e "$needed" ]] || {
      echo "$bench: $needed is missing (scripts/setup --tests, scripts/build release)" >&2
      exit 2
    }
  done
}

# make_work_folder PREFIX: a temporary folder in `work`; it goes at the end of the bench, and
# with it the server whose process id `server_pid` holds.
make_work_folder() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  server_pid=""
  trap clean_up EXIT
}
clean_up() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# wait_for_server NAME PORT PID OUTPUT: waits (at most 10 s) until the server accepts
# connections on 127.0.0.1:PORT; ends the bench with the server's OUTPUT when it does not.
wait_for_server() {
  local name="$1" port="$2" pid="$3" output="$4" waited
  for ((waited = 0; waited < 1000; ++waited)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
  echo "$bench: $name did not start:" >&2
  cat "$output" >&2
  exit 1
}

# measure NAME COMMAND...: sets NAME_s (wall seconds), NAME_cpu (user and system seconds, the
# command's and its children's) and NAME_kb (peak resident KiB).
measure() {
  local name="$1" status=0 user system
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || status=$?
  if ((status)); then
    echo "$bench: $name failed with exit code $status:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  fi
  read -r "${name}_s" "${name}_kb" user system <"$work/$name.time"
  printf -v "${name}_cpu" '%s' "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')"
  echo "$bench: $name $(cut -d' ' -f1 "$work/$name.time") s" >&2
}

# Files whose content differs from the tree's, or that only one side holds (times aside:
# what each client keeps of them is its own affair).
differing() { rsync -r -c -n -i --delete "$tree/" "$1/" | grep -vc '^\.d' || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }
# The short result of the newest run log of the profile.
short_results() { grep -h 'Short Results' "$(ls -t "$work/logs/$1"*.log | head -1)" | tail -1 | tr -d '\r'; }

# Each bench defines requests_logged (how many commands or requests its server has logged so
# far) and sets `files` (the files of the tree).
# measure_requests NAME COMMAND...: measure, and NAME_requests (requests the server logged
# meanwhile).
measure_requests() {
  local name="$1" before
  before="$(requests_logged)"
  measure "$@"
  sleep 0.2 # servers log a request after its answer
  printf -v "${name}_requests" '%d' $(($(requests_logged) - before))
}

# tool_figures TOOL NAME: one tool's part of a row: wall and CPU time, peak memory, and the
# requests with their number per file where the server counted them.
tool_figures() {
  local s="${2}_s" cpu="${2}_cpu" kb="${2}_kb" requests="${2}_requests"
  printf '%s %7.2f s cpu %7.2f s %8d KiB' "$1" "${!s}" "${!cpu}" "${!kb}"
  if [[ -n "${!requests:-}" ]]; then
    printf ' %7d requests (%s a file)' "${!requests}" "$(ratio "${!requests}" "$files")"
  fi
}

# report LABEL OURS PEER PEER_NAME [PEER PEER_NAME]...: one row, pendrelsync against each
# peer measured in the same run; the ratios are ours against the first peer's.
report() {
  local label="$1" ours="$2" first_peer="$3"
  shift 2
  printf '%-14s %s' "$label" "$(tool_figures pendrelsync "$ours")"
  while (($#)); do
    printf ' | %s' "$(tool_figures "$2" "$1")"
    shift 2
  done
  local s="${ours}_s" cpu="${ours}_cpu" kb="${ours}_kb" requests="${ours}_requests"
  local peer_s="${first_peer}_s" peer_cpu="${first_peer}_cpu" peer_kb="${first_peer}_kb"
  local peer_requests="${first_peer}_requests"
  printf ' | time x%s cpu x%s memory x%s' "$(ratio "${!s}" "${!peer_s}")" \
    "$(ratio "${!cpu}" "${!peer_cpu}")" "$(ratio "${!kb}" "${!peer_kb}")"
  if [[ -n "${!requests:-}" && -n "${!peer_requests:-}" ]]; then
    printf ' requests x%s' "$(ratio "${!requests}" "${!peer_requests}")"
  fi
  printf '\n'
}
