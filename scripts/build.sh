#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (Release).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# ccache, where a developer has installed it, makes rebuilds in several work trees cheap; the
# base directory keeps its keys free of each tree's absolute path.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
# TERVOL_JOBS caps the compile jobs where several trees build on one machine.
cmake --build build -j"${TERVOL_JOBS:-$(nproc)}"
