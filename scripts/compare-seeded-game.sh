#!/usr/bin/env bash
# Plays the seeded game (tools/seededgame) with two builds of the server core
# and compares what they did, byte for byte: a change that should not change
# the server's behaviour must leave every file identical.
#
#   scripts/compare-seeded-game.sh                  this tree against the golden copy
#   scripts/compare-seeded-game.sh REV_A [REV_B]    two revisions (REV_B: this tree)
#   scripts/compare-seeded-game.sh --record         this tree's output becomes the golden copy
#   scripts/compare-seeded-game.sh --golden TOOL GOLDEN_DIR   run a built tool (the ctest test)
#
# Revisions are built in temporary worktrees, through ccache when it is there.
# Exit status: 0 identical, 1 different, 2 could not build or run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/test-environment.sh"
golden="$here/tools/seededgame/golden"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/seeded-game.XXXXXX")
worktrees=()
cleanup() {
  for w in ${worktrees[@]+"${worktrees[@]}"}; do
    git -C "$here" worktree remove --force "$w" > /dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# build_tool TREE BUILD_DIR: prints the path of the built seeded_game.
build_tool() {
  local tree=$1 build=$2
  local launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # Paths relative to each tree, so that two trees share their cached objects.
  export CCACHE_BASEDIR="$tree"
  # A build folder that is there already keeps its options.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUMORA_BUILD_BENCHMARKS=OFF \
      "${launcher[@]}" > "$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; return 2; }
  fi
  cmake --build "$build" -j2 --target seeded_game > "$scratch/build.log" 2>&1 \
    || { tail -n 40 "$scratch/build.log" >&2; return 2; }
  echo "$build/tools/seededgame/seeded_game"
}

# add_worktree REV DIR: checks REV out into DIR, to be removed on exit. Runs in
# this shell (not in $(...)), so that the exit trap knows the worktree.
add_worktree() {
  local rev=$1 tree=$2
  git -C "$here" rev-parse --verify --quiet "$rev^{commit}" > /dev/null \
    || { echo "not a revision: $rev" >&2; exit 2; }
  git -C "$here" worktree add --detach "$tree" "$rev" > /dev/null 2>&1 \
    || { echo "could not check out $rev" >&2; exit 2; }
  worktrees+=("$tree")
  [ -f "$tree/tools/seededgame/seeded_game.cpp" ] \
    || { echo "$rev has no tools/seededgame" >&2; exit 2; }
}

run_tool() {
  "$1" "$2" || { echo "seeded_game failed ($1)" >&2; return 2; }
}

# compare A B: every file of both folders, byte for byte; reports the first difference.
compare() {
  local a=$1 b=$2 files only
  files=$(cd "$a" && find . -type f | sort)
  only=$(diff <(echo "$files") <(cd "$b" && find . -type f | sort) || true)
  if [ -n "$only" ]; then
    echo "the two outputs hold different files:"
    echo "$only" | grep '^[<>]' | sed 's/^</  only in first: /; s/^>/  only in second:/'
    return 1
  fi
  local count=0 f
  for f in $files; do
    count=$((count + 1))
    if ! cmp -s "$a/$f" "$b/$f"; then
      local line
      line=$(cmp "$a/$f" "$b/$f" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p' || true)
      line=${line:-1}
      echo "${f#./}: first difference at line $line (after $((count - 1)) identical files)"
      echo "  first:  $(sed -n "${line}p" "$a/$f" | cat -v)"
      echo "  second: $(sed -n "${line}p" "$b/$f" | cat -v)"
      return 1
    fi
  done
  echo "$count files compared, all identical ($(cd "$a" && cat $files | wc -l) lines)"
}

case "${1:-}" in
  --golden)
    [ $# -eq 3 ] || { echo "usage: $0 --golden TOOL GOLDEN_DIR" >&2; exit 2; }
    run_tool "$2" "$scratch/out" || exit 2
    echo "comparing with the golden copy $3"
    compare "$3" "$scratch/out"
    ;;
  --record)
    tool=$(build_tool "$here" "$here/build") || exit 2
    run_tool "$tool" "$scratch/out" || exit 2
    rm -rf "$golden"
    cp -r "$scratch/out" "$golden"
    echo "recorded $(find "$golden" -type f | wc -l) files in ${golden#$here/}"
    ;;
  -*)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
  "")
    tool=$(build_tool "$here" "$here/build") || exit 2
    run_tool "$tool" "$scratch/out" || exit 2
    echo "comparing this tree with the golden copy"
    compare "$golden" "$scratch/out"
    ;;
  *)
    [ $# -le 2 ] || { echo "usage: $0 REV_A [REV_B]" >&2; exit 2; }
    add_worktree "$1" "$scratch/tree-a"
    tool_a=$(build_tool "$scratch/tree-a" "$scratch/tree-a/build") || exit 2
    if [ $# -eq 2 ]; then
      add_worktree "$2" "$scratch/tree-b"
      tool_b=$(build_tool "$scratch/tree-b" "$scratch/tree-b/build") || exit 2
      name_b=$2
    else
      tool_b=$(build_tool "$here" "$here/build") || exit 2
      name_b="this tree"
    fi
    run_tool "$tool_a" "$scratch/a" || exit 2
    run_tool "$tool_b" "$scratch/b" || exit 2
    echo "comparing $1 (first) with $name_b (second)"
    compare "$scratch/a" "$scratch/b"
    ;;
esac
