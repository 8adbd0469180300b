#!/usr/bin/env bash
# Builds, then runs every test (unit and end-to-end) through ctest; then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target for a short while,
# each in a build tree of its own (build-asan/, build-fuzz/). Each phase ends with a line giving
# its wall-clock and CPU seconds (the README's table of test costs comes from these lines).
set -euo pipefail
cd "$(dirname "$0")/.."

cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
# CPU seconds used so far by every finished child of this shell: `times` must run in this shell
# (a command substitution is a child of its own), its second line read afterwards.
children_cpu() {
  sed -n 2p "$cpu_file" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    printf "%d", total }'
}
phase() {
  local name=$1 start=$SECONDS cpu
  shift
  times >"$cpu_file"
  cpu=$(children_cpu)
  "$@"
  times >"$cpu_file"
  echo "fase $name: $((SECONDS - start)) s de reloj, $(($(children_cpu) - cpu)) s de CPU"
}

bash scripts/install-deps.sh
bash scripts/install-node-deps.sh
phase compilación bash scripts/build.sh
phase pruebas bash -c 'cd build && ctest --output-on-failure -j"$(( $(nproc) > 4 ? $(nproc) / 2 : 2 ))" --timeout 900'
phase sanitizadores bash scripts/sanitize.sh address
# A short run of each target keeps them building and shows nothing new breaks them; the long
# runs are scripts/fuzz.sh with its default time.
phase fuzzing bash scripts/fuzz.sh "${TERVOL_FUZZ_SECONDS:-20}"
