# Sourced by the bench scripts. make_bench_tree TREE FILES GENTREE: the generated tree of FILES
# files that the file benchmarks share, made once at TREE and kept between runs.
make_bench_tree() {
  local tree="$1" files="$2" gentree="$3"
  [[ -e "$tree.complete" ]] && return 0
  rm -rf "$tree"
  python3 "$gentree" "$tree" "$files"
  touch "$tree.complete"
}
