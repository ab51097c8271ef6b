#!/usr/bin/env bash
# Times the real program over a generated tree against cp -a, rsync and unison: wall and CPU
# time, peak memory and bytes written, one copier and a pool of copiers, one way and two ways with the
# database, on the root file system and (as root) on an ext4 image mounted through a loop
# device, and the partial updating of a small change in a large file. Runs that can be
# repeated are, for both sides alike, and the fastest counts.
# usage: bench/pendrelsync_e2e.sh [FILES]   (default 100000; the release build must exist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-100000}"
bin="$root/build/release/scheduler"
gentree="${PENDRELSYNC_GENTREE:-$root/../shared/bench/gentree.py}"
tmp="${TMPDIR:-/tmp}"

# The peers (rsync, unison, GNU time), installed when missing.
"$root/scripts/setup" --bench >/dev/null

for needed in "$bin/pendrelsync" "$bin/pendrelsync-addprofile" /usr/bin/time rsync unison; do
  command -v "$needed" >/dev/null || {
    echo "e2e: $needed is missing (scripts/setup --tests, scripts/build release)" >&2
    exit 2
  }
done

# The same tree the other file benchmarks use, made once and kept.
tree="$tmp/pendrelsync-bench-tree-$files"
[[ "$files" == 100000 && -n "${PENDRELSYNC_BENCH_TREE:-}" ]] && tree="$PENDRELSYNC_BENCH_TREE"
source "$(dirname "$0")/bench_tree.sh"
make_bench_tree "$tree" "$files" "$gentree"

work="$(mktemp -d "$tmp/pendrelsync-e2e.XXXXXX")"
loop_device=""
clean_up() {
  if [[ -n "$loop_device" ]]; then
    umount "$work/ext4" 2>/dev/null || true
    losetup -d "$loop_device" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT
source="$work/source" # a copy, since the third run changes it
mkdir -p "$work/logs" "$work/config" "$work/synced" "$work/pooled" "$work/unison"
cp -a "$tree" "$source"
# Reads the copy once so that neither side pays for a cold cache.
find "$source" -type f -exec cat {} + >/dev/null

export XDG_CONFIG_HOME="$work/config" PENDRELSYNC_MACHINE_REGISTRY="$work/config"
export UNISON="$work/unison" # unison's archives stay in the work folder
copiers=$(($(nproc) < 8 ? $(nproc) : 8))
add_profile() { "$bin/pendrelsync-addprofile" --ini "$work/e2e.ini" "$@" >/dev/null; }
add_profile --name E2E --left "$source" --right "$work/synced"
add_profile --name E2EPool --left "$source" --right "$work/pooled" --copiers "$copiers"
add_profile --name E2ETwoWay --left "$work/two_left" --right "$work/two_right" --two-way

# The bytes this shell and the children it has waited for sent to storage: a child's count
# joins its parent's when the parent reaps it, so the difference around a command is what
# the command and its own children wrote.
written_so_far() { awk '$1 == "write_bytes:" { print $2 }' "/proc/$$/io"; }

# measure NAME COMMAND...: sets NAME_s (wall seconds), NAME_cpu (user and system seconds),
# NAME_kb (peak resident KiB) and NAME_wb (bytes written). The writes of earlier steps reach
# the disk first, so that no run pays for another's.
measure() {
  local name="$1" stats="$work/$1.time" status=0 before user system
  shift
  sync
  before="$(written_so_far)"
  /usr/bin/time -f '%e %M %U %S' -o "$stats" "$@" >"$work/$name.out" 2>&1 || status=$?
  printf -v "${name}_wb" '%s' "$(($(written_so_far) - before))"
  if ((status)); then
    echo "e2e: $name failed with exit code $status:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  fi
  read -r "${name}_s" "${name}_kb" user system <"$stats"
  printf -v "${name}_cpu" '%s' "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')"
}

# best_of N NAME RESET COMMAND...: measure N times, each after the command RESET (":" for a
# run that leaves nothing to undo); keeps the fastest (with its CPU time and memory), as the
# machine's other work only ever slows a run down, but the most bytes written, as the first of
# the runs may write what the others need not.
best_of() {
  local times="$1" name="$2" reset="$3" best_s="" best_cpu="" best_kb="" best_wb=0
  shift 3
  for ((round = 0; round < times; ++round)); do
    "$reset"
    measure "$name" "$@"
    local s="${name}_s" cpu="${name}_cpu" kb="${name}_kb" wb="${name}_wb"
    if [[ -z "$best_s" ]] || awk -v a="${!s}" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s="${!s}" best_cpu="${!cpu}" best_kb="${!kb}"
    fi
    ((${!wb} > best_wb)) && best_wb="${!wb}"
  done
  printf -v "${name}_s" '%s' "$best_s"
  printf -v "${name}_cpu" '%s' "$best_cpu"
  printf -v "${name}_kb" '%s' "$best_kb"
  printf -v "${name}_wb" '%s' "$best_wb"
}

sync_cmd=("$bin/pendrelsync" "/INI=$work/e2e.ini" "/LOGPATH=$work/logs")
sync_run=("${sync_cmd[@]}" /RUN=E2E)

# Files whose size or time differ between two trees, or that only one of them holds (folders
# aside); the source by default.
differing() { rsync -a -n -i --delete "${2:-$source}/" "$1/" | grep -vc '^\.d' || true; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "n/a"), (b > 0 ? a / b : 0) }'; }

megabytes() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }

report() { # report LABEL OURS THEIRS TOOL
  local ours_s="${2}_s" ours_cpu="${2}_cpu" ours_kb="${2}_kb" ours_wb="${2}_wb"
  local theirs_s="${3}_s" theirs_cpu="${3}_cpu" theirs_kb="${3}_kb" theirs_wb="${3}_wb"
  local figures='%7.2f s cpu %7.2f s %8d KiB %9s MB'
  printf "%-26s pendrelsync $figures | %-30s $figures |" \
    "$1" "${!ours_s}" "${!ours_cpu}" "${!ours_kb}" "$(megabytes "${!ours_wb}")" \
    "$4" "${!theirs_s}" "${!theirs_cpu}" "${!theirs_kb}" "$(megabytes "${!theirs_wb}")"
  printf ' time x%s cpu x%s memory x%s written x%s\n' "$(ratio "${!ours_s}" "${!theirs_s}")" \
    "$(ratio "${!ours_cpu}" "${!theirs_cpu}")" "$(ratio "${!ours_kb}" "${!theirs_kb}")" \
    "$(ratio "${!ours_wb}" "${!theirs_wb}")"
}

empty_synced() { rm -rf "$work/synced" && mkdir "$work/synced"; }
empty_copied() { rm -rf "$work/copied"; }
empty_pooled() { rm -rf "$work/pooled" && mkdir "$work/pooled"; }
best_of 2 first empty_synced "${sync_run[@]}"
best_of 2 copy empty_copied cp -a "$source/." "$work/copied"
first_left="$(differing "$work/synced")"
best_of 2 pooled empty_pooled "${sync_cmd[@]}" /RUN=E2EPool
pooled_left="$(differing "$work/pooled")"

# The same first run onto an ext4 file system in an image mounted through a loop device that
# reads and writes the image directly: a disk that does not hide waits behind the page cache
# of the file holding it. Only root can mount it.
loop_rows=0
if ((EUID == 0)) && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null; then
  image="$work/ext4.img"
  truncate -s "$((3 * $(du -sb "$source" | cut -f1) + (1 << 30)))" "$image"
  mkfs.ext4 -q -F "$image"
  if loop_device="$(losetup --direct-io=on -f --show "$image" 2>/dev/null)"; then
    mkdir "$work/ext4"
    mount "$loop_device" "$work/ext4"
    mkdir "$work/ext4/synced"
    add_profile --name E2ELoop --left "$source" --right "$work/ext4/synced"
    empty_loop_synced() { rm -rf "$work/ext4/synced" && mkdir "$work/ext4/synced"; }
    empty_loop_copied() { rm -rf "$work/ext4/copied"; }
    best_of 2 loop_first empty_loop_synced "${sync_cmd[@]}" /RUN=E2ELoop
    best_of 2 loop_copy empty_loop_copied cp -a "$source/." "$work/ext4/copied"
    loop_left="$(differing "$work/ext4/synced")"
    rm -rf "$work/ext4/synced" "$work/ext4/copied"
    loop_rows=1
  else
    loop_device=""
  fi
fi

best_of 3 idle : "${sync_run[@]}"
best_of 3 idle_rsync : rsync -a --delete "$source/" "$work/copied/"
idle_left="$(differing "$work/synced")"

# One file in a hundred gets a new modification time.
find "$source" -type f | sort | awk 'NR % 100 == 0' | xargs -d '\n' touch
touched="$(find "$source" -type f | sort | awk 'NR % 100 == 0' | wc -l)"
measure changed "${sync_run[@]}"
measure changed_rsync rsync -a --delete "$source/" "$work/copied/"
changed_left="$(differing "$work/synced")"

# Two ways: both tools start from the same pair of equal trees and learn it in a first run;
# then each side changes (touched, edited, added and deleted files) and is synchronised.
for pair in two unison_pair; do
  cp -a "$source" "$work/${pair}_left"
  cp -a "$source" "$work/${pair}_right"
done
unison_run=(unison "$work/unison_pair_left" "$work/unison_pair_right" -batch -times -perms 0
  -silent)
measure two_learn "${sync_cmd[@]}" /RUN=E2ETwoWay
measure unison_learn "${unison_run[@]}"
change_both_sides() { # change_both_sides LEFT RIGHT
  local left="$1" right="$2"
  (cd "$left" && find . -type f | sort | awk 'NR % 200 == 0' | xargs -d '\n' touch)
  (cd "$right" && find . -type f | sort | awk 'NR % 200 == 100' | while read -r f; do
    echo "edited on the right" >>"$f"
  done)
  (cd "$left" && find . -type f | sort | awk 'NR % 1000 == 50' | xargs -d '\n' rm -f)
  (cd "$right" && find . -type d | sort | awk 'NR % 50 == 1' | while read -r d; do
    echo "new on the right" >"$d/added-right.txt"
  done)
}
change_both_sides "$work/two_left" "$work/two_right"
change_both_sides "$work/unison_pair_left" "$work/unison_pair_right"
measure two_changed "${sync_cmd[@]}" /RUN=E2ETwoWay
measure unison_changed "${unison_run[@]}"
two_changed_left="$(differing "$work/two_right" "$work/two_left")"
best_of 3 two_idle : "${sync_cmd[@]}" /RUN=E2ETwoWay
best_of 3 unison_idle : "${unison_run[@]}"
two_idle_left="$(differing "$work/two_right" "$work/two_left")"

# Renames and moves on both sides: files renamed on the left and moved into a new folder of
# their own on the right; folders renamed on the left and moved into a new folder on the right.
# Each side changes its own half of the tree (top folders of even and of odd number), so that
# no change meets one of the other side and neither tool has a conflict to skip.
left_half() { grep -E '^\./d0_[0-9]*[02468](/|$)'; }
right_half() { grep -E '^\./d0_[0-9]*[13579](/|$)'; }
move_both_sides() { # move_both_sides LEFT RIGHT
  local left="$1" right="$2"
  (cd "$left" && find . -type f | sort | left_half | awk 'NR % 250 == 0' | while read -r f; do
    mv "$f" "$(dirname "$f")/renamed-$(basename "$f")"
  done)
  (cd "$right" && find . -type f | sort | right_half | awk 'NR % 250 == 125' |
    while read -r f; do
      mkdir -p "$(dirname "$f")/moved" && mv "$f" "$(dirname "$f")/moved/"
    done)
  (cd "$left" && find . -mindepth 3 -maxdepth 3 -type d | sort | left_half |
    awk 'NR % 50 == 3' | while read -r d; do mv "$d" "$d-renamed"; done)
  (cd "$right" && mkdir moved-folders &&
    find . -mindepth 3 -maxdepth 3 -type d | sort | right_half | awk 'NR % 50 == 28' |
    while read -r d; do
      mv "$d" "moved-folders/$(echo "${d#./}" | tr / _)"
    done)
}
move_both_sides "$work/two_left" "$work/two_right"
move_both_sides "$work/unison_pair_left" "$work/unison_pair_right"
moved="$(cd "$work/two_left" && find . -path '*renamed*' -type f | wc -l) on the left and"
moved+=" $(cd "$work/two_right" && find . -path '*moved*' -type f | wc -l) on the right"
measure two_moved "${sync_cmd[@]}" /RUN=E2ETwoWay
# What the run made of them: renames and moves, or copies and deletions.
two_moved_log="$(ls -t "$work/logs"/E2ETwoWay*.log | head -1)"
two_moved_results="$(grep -h 'Short Results' "$two_moved_log" | tail -1 | tr -d '\r')"
measure unison_moved "${unison_run[@]}"
two_moved_left="$(differing "$work/two_right" "$work/two_left")"

# Partial updating: a two-way profile learns a large file with its slice checksums, then
# 4 KiB in its middle change on the left; rsync updates its own copy in place by its deltas.
big_mib=256
mkdir -p "$work/partial_left" "$work/partial_right" "$work/rsync_partial"
head -c "$((big_mib << 20))" /dev/urandom >"$work/partial_left/big.bin"
# Made long ago, so that the change below gives it a time of its own however fast the runs.
touch -d '2 hours ago' "$work/partial_left/big.bin"
cp -a "$work/partial_left/big.bin" "$work/rsync_partial/big.bin"
add_profile --name E2EPartial --left "$work/partial_left" --right "$work/partial_right" \
  --two-way --option PartialFileUpdating=yes
measure partial_learn "${sync_cmd[@]}" /RUN=E2EPartial
change_in_the_middle() { # change_in_the_middle FILE
  head -c 4096 /dev/urandom | dd of="$1" bs=4096 seek="$((big_mib << 7))" conv=notrunc \
    status=none
}
change_in_the_middle "$work/partial_left/big.bin"
cp -a "$work/partial_left/big.bin" "$work/partial_new.bin"
measure partial "${sync_cmd[@]}" /RUN=E2EPartial
measure partial_rsync rsync --no-whole-file --inplace "$work/partial_new.bin" \
  "$work/rsync_partial/big.bin"
partial_log="$(ls -t "$work/logs"/E2EPartial*.log | head -1)"
partial_saved="$({ grep -h 'saved due to partial' "$partial_log" || echo 'nothing saved'; } |
  tail -1 | tr -d '\r' | sed 's/^ *//')"
partial_equal="equal"
cmp -s "$work/partial_new.bin" "$work/partial_right/big.bin" || partial_equal="DIFFERENT"

load="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "pendrelsync end to end over $files files ($(du -sh "$source" | cut -f1)), $touched touched;" \
  "$(nproc) cores, load $load:"
report "first run (empty)" first copy "cp -a"
report "first, $copiers copiers" pooled copy "cp -a"
if ((loop_rows)); then report "first run (loop ext4)" loop_first loop_copy "cp -a"; fi
report "nothing to do" idle idle_rsync "rsync -a --delete"
report "1% touched" changed changed_rsync "rsync -a --delete"
report "two-way, first" two_learn unison_learn "unison -batch"
report "two-way, 1% changed" two_changed unison_changed "unison -batch"
report "two-way, nothing to do" two_idle unison_idle "unison -batch"
report "two-way, moved" two_moved unison_moved "unison -batch"
report "partial, 4 KiB of $big_mib MiB" partial partial_rsync "rsync --no-whole-file --inplace"
echo "$copiers copiers against one: time x$(ratio "$pooled_s" "$first_s")"
echo "files renamed or moved before the two-way moved run: $moved; pendrelsync's $two_moved_results"
echo "partial updating: $partial_saved; the updated file is $partial_equal to the changed one"
echo "files left differing after each run: $first_left, $pooled_left, ${loop_left:-}," \
  "$idle_left, $changed_left; two-way: $two_changed_left, $two_idle_left, $two_moved_left"
