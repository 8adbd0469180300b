#!/usr/bin/env bash
# Builds, then runs every test (unit and end-to-end) through ctest; then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target for a short while,
# each in a build tree of its own (build-asan/, build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/install-node-deps.sh
(cd build && ctest --output-on-failure -j"$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))" --timeout 900)
bash scripts/sanitize.sh address
# A short run of each target keeps them building and shows nothing new breaks them; the long
# runs are scripts/fuzz.sh with its default time.
bash scripts/fuzz.sh "${TERVOL_FUZZ_SECONDS:-20}"
