# Shared by the crash and full-disk tests; sourced, not run.

# shellcheck source=../../support/frozen_clock.sh
. "$here/../../support/frozen_clock.sh"

# Runs the trainer in the current directory with the clock frozen, so every
# split search of a node draws the same candidates. Extra arguments go before
# the program (e.g. strace and its options). Console to console.txt.
run_frozen() {
  frozen timeout 300 "$@" > console.txt 2>&1
}

# Copies the pre-seeded tree into an empty directory $1.
seed_tree() {
  rm -rf "$1"; mkdir -p "$1"
  cp "$here"/seed/* "$1"/
  ln -s "$training_set" "$1/voxel50_h1"
}

# Every node file with its contents, in name order.
listing() {
  local f
  for f in $(ls *.info *.parameter 2>/dev/null | LC_ALL=C sort); do
    printf '== %s\n' "$f"; cat "$f"; printf '\n'
  done
}

# Whether the node files form one tree: from the root, every node is either
# inner (split file, no sample file) with both children, or a leaf with its
# sample file (the root: with no file); no other node file and no temporary
# ("<name>.tmp-XXXXXX", or "<name>.tmp" of older trainers) exists.
# Prints what is wrong.
tree_consistent() {
  local reached=() stack=(0) node bad=0
  while [ ${#stack[@]} -gt 0 ]; do
    node=${stack[-1]}; unset 'stack[-1]'
    if [ -f "$node.parameter" ]; then
      reached+=("$node.parameter")
      [ -e "$node.info" ] && { echo "$node is both inner and leaf"; bad=1; }
      stack+=("${node}1" "${node}0")
    elif [ -f "$node.info" ]; then
      reached+=("$node.info")
    elif [ "$node" != 0 ]; then
      echo "$node has no node file"; bad=1
    fi
  done
  local all expected
  all=$(ls *.info *.parameter *.tmp *.tmp-* 2>/dev/null | LC_ALL=C sort)
  expected=$(printf '%s\n' "${reached[@]}" | LC_ALL=C sort | sed '/^$/d')
  [ "$all" = "$expected" ] || { echo "files outside the tree:"; comm -23 <(echo "$all") <(echo "$expected"); bad=1; }
  return $bad
}
