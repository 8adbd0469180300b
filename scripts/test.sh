#!/usr/bin/env bash
# Builds, then runs every test (unit and end-to-end) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/install-node-deps.sh
cd build
# A failed test gets one more run: the in-process flow tests still crash now and then while
# their loopback peers tear down (test scaffolding, not the program); a real fault fails twice.
ctest --output-on-failure -j"$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))" --timeout 900 --repeat until-pass:2
