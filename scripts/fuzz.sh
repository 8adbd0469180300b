#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# into build-fuzz/ and runs each for a bounded time, a few side by side.
#
#   bash scripts/fuzz.sh [seconds per target (600)] [target …]
#
# Targets are the names under fuzz/ (hub_message, base64 …); all of them by default.
# FUZZ_PARALLEL (3, or half the cores where there are more than six) targets run at once. Each
# run starts from the committed seeds in fuzz/corpus/<name>/ and keeps what it learns in
# build-fuzz/corpus/<name>/; a finding is written to build-fuzz/findings/<name>/ and makes the
# script fail. One summary line per target:
# executions per second, coverage (edges reached, "cov") and features ("ft") at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
parallel=${FUZZ_PARALLEL:-$(( $(nproc) > 6 ? $(nproc) / 2 : 3 ))}

bash scripts/install-deps.sh
source scripts/lib/configure.sh
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTERVOL_FUZZ=ON \
  -DTERVOL_BUILD_TESTS=OFF -DTERVOL_BUILD_BENCH=OFF
cmake --build build-fuzz -j"${TERVOL_JOBS:-$(nproc)}" --target fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

run_one() {
  local name=$1
  local work=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
  mkdir -p "$work" "$findings" build-fuzz/logs
  # New inputs go to the first folder; the committed seeds are only read. GLib and libnice are
  # not reached from these targets, so leaks are reported whoever makes them.
  if build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "fuzz/corpus/$name" >"build-fuzz/logs/$name.log" 2>&1; then
    local runs rate cov ft
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$name.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/logs/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "build-fuzz/logs/$name.log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "build-fuzz/logs/$name.log" | tail -1 | cut -d' ' -f2)
    echo "$name: ${seconds} s, ${runs} ejecuciones, ${rate} por segundo, cobertura ${cov}, ft ${ft}, sin hallazgos"
  else
    echo "$name: FALLO, ver build-fuzz/logs/$name.log y $findings/" >&2
    grep -m3 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "build-fuzz/logs/$name.log" >&2 || true
    return 1
  fi
}

status=0
running=0
for name in "${targets[@]}"; do
  if [ ! -f "fuzz/${name}_fuzz.cpp" ]; then
    echo "no existe el objetivo $name" >&2
    exit 2
  fi
  run_one "$name" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
