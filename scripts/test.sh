#!/usr/bin/env bash
# Builds, then runs every test (unit and end-to-end) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/install-node-deps.sh
cd build
ctest --output-on-failure -j"$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))" --timeout 900
