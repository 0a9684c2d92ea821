# Sourced by the end-to-end scripts: what a directory holds, as the checks mean it.
#
# snapshot DIR [EXCLUDED_SUBDIR ...]: one line per regular file below DIR, sorted by
# name: its path relative to DIR, its size and the hash of its contents. Times and
# the order in which the directory lists its entries do not enter, so two snapshots
# differ only when a file was added, removed or changed.
snapshot() {
  local dir=$1
  shift
  local prune=()
  for sub in "$@"; do prune+=(-path "./$sub" -prune -o); done
  (cd "$dir" && find . "${prune[@]}" -type f -printf '%P %s ' -exec md5sum {} \; |
    awk '{print $1, $2, $3}' | LC_ALL=C sort)
}
