#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (Release).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/lib/configure.sh
configure build -DCMAKE_BUILD_TYPE=Release
# TERVOL_JOBS caps the compile jobs where several trees build on one machine.
cmake --build build -j"${TERVOL_JOBS:-$(nproc)}"
