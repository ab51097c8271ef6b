# Sourced by the benches of the remote transports (pendrelsync_ftp.sh, pendrelsync_sftp.sh,
# pendrelsync_webdav.sh, pendrelsync_s3.sh).
# They set `bench` (the name their messages begin with), `work` (their temporary folder) and
# `tree` (the tree they upload) before they call these.

# rclone is the baseline of the bench, not a need of the build: installed here, not by
# scripts/setup.
install_rclone() {
  command -v rclone >/dev/null && return 0
  local sudo=""
  ((EUID == 0)) || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends rclone \
    >/dev/null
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

# measure NAME COMMAND...: sets NAME_s (wall seconds) and NAME_kb (peak resident KiB).
measure() {
  local name="$1" status=0
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || status=$?
  if ((status)); then
    echo "$bench: $name failed with exit code $status:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  fi
  read -r "${name}_s" "${name}_kb" <"$work/$name.time"
  echo "$bench: $name $(cut -d' ' -f1 "$work/$name.time") s" >&2
}

# Files whose content differs from the tree's, or that only one side holds (times aside:
# what each client keeps of them is its own affair).
differing() { rsync -r -c -n -i --delete "$tree/" "$1/" | grep -vc '^\.d' || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }
# The short result of the newest run log of the profile.
short_results() { grep -h 'Short Results' "$(ls -t "$work/logs/$1"*.log | head -1)" | tail -1 | tr -d '\r'; }

# The benches that count the server's requests define requests_logged (how many the server
# has logged so far).
# measure_requests NAME COMMAND...: measure, and NAME_requests (requests the server logged
# meanwhile).
measure_requests() {
  local name="$1" before
  before="$(requests_logged)"
  measure "$@"
  sleep 0.2 # servers log a request after its answer
  printf -v "${name}_requests" '%d' $(($(requests_logged) - before))
}

report_requests() { # report_requests LABEL OURS THEIRS: against rclone sync, with requests
  local ours_s="${2}_s" ours_kb="${2}_kb" theirs_s="${3}_s" theirs_kb="${3}_kb"
  local ours_r="${2}_requests" theirs_r="${3}_requests"
  printf '%-16s pendrelsync %7.2f s %8d KiB %6d requests | rclone sync %7.2f s %8d KiB %6d requests | time x%s\n' \
    "$1" "${!ours_s}" "${!ours_kb}" "${!ours_r}" "${!theirs_s}" "${!theirs_kb}" "${!theirs_r}" \
    "$(ratio "${!ours_s}" "${!theirs_s}")"
}
