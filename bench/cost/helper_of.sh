# Sourced by the cost benchmarks: helper_of ARG prints the helper program ARG stands
# for (a program, a native build tree, a source tree, or a git revision of the tree at
# $root, exported and built once under build/cost), building it when needed.
build_tree() {  # build_tree DIR: the helper of a configured native tree, brought up to date
  cmake --build "$1" -j2 --target tovelwebhelper >&2
  echo "$1/tovelwebhelper"
}

helper_of() {
  local arg=$1
  if [ -f "$arg" ] && [ -x "$arg" ]; then
    realpath "$arg"
  elif [ -f "$arg/CMakeCache.txt" ]; then
    build_tree "$(realpath "$arg")"
  elif [ -f "$arg/CMakePresets.json" ]; then
    local src; src=$(realpath "$arg")
    [ -f "$src/build/native/CMakeCache.txt" ] || (cd "$src" && cmake --preset native >&2)
    build_tree "$src/build/native"
  else
    local sha
    sha=$(git -C "$root" rev-parse --verify --quiet "$arg^{commit}") ||
      { echo "neither a helper, a tree nor a revision: $arg" >&2; exit 2; }
    local dir="$root/build/cost/${sha:0:12}"
    if [ ! -f "$dir/build/CMakeCache.txt" ]; then
      rm -rf "$dir"
      mkdir -p "$dir/src"
      git -C "$root" archive "$sha" | tar -x -C "$dir/src"
      (cd "$dir/src" && cmake --preset native -B "$dir/build" >&2)
    fi
    build_tree "$dir/build"
  fi
}
