# Sourced by the build scripts: `configure DIR [cmake arguments…]` configures build tree DIR with
# Ninja, whose object files wait only for the headers they need, not for the layers below them
# to be archived, so a build keeps every core busy.
configure() {
  local dir=$1
  shift
  # A tree configured earlier with another generator cannot be switched in place.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  # ccache, where a developer has installed it, makes rebuilds in several work trees cheap; the
  # base directory keeps its keys free of each tree's absolute path.
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}
