#!/usr/bin/env bash
# Runs a GoogleTest binary one test suite per process, several processes side by side.
#
#   bash tests/sanitizers/run_suites.sh BINARY JOBS
#
# A sanitizer build's binary takes seconds to start (a gigabyte to map and relocate), so one
# process per test case, as ctest runs them, costs more than the tests. A suite keeps its own
# process because its fixtures (a private Xvfb, helper processes) live for the suite. Each
# suite's output goes to a log next to the binary and is printed when the suite fails; the last
# line counts suites and tests.
set -euo pipefail
bin=$(realpath "${1:?"uso: run_suites.sh BINARY JOBS"}")
jobs=${2:?"uso: run_suites.sh BINARY JOBS"}
logs=$(dirname "$bin")/suite-logs
rm -rf "$logs"
mkdir -p "$logs"

# "Suite." lines start at column 0, their tests are indented below them. Suites with the most
# tests start first, so the long ones do not end up last on one core.
"$bin" --gtest_list_tests >"$logs/list"
awk '
  /^[^ ]/ { suite = $1; order[++n] = suite; next }
  /^  /   { count[suite]++ }
  END     { for (i = 1; i <= n; i++) print count[order[i]] + 0, order[i] }' "$logs/list" |
  sort -k1,1nr -k2 | awk '{ print $2 }' >"$logs/suites"

run_suite() {
  local suite=$1 log
  log=$2/$(printf '%s' "$suite" | tr '/' '_')log
  # Suites are bounded like ctest bounded each test; a hang fails the suite and shows its log.
  if timeout --kill-after=10 900 "$3" --gtest_filter="$suite*" --gtest_brief=1 >"$log" 2>&1; then
    echo "ok $suite"
  else
    echo "FALLO $suite"
    sed 's/^/    /' "$log"
  fi
}
export -f run_suite

xargs -a "$logs/suites" -P "$jobs" -I{} bash -c 'run_suite "$1" "$2" "$3"' _ {} "$logs" "$bin" \
  >"$logs/summary" || true
suites=$(wc -l <"$logs/suites")
failed=$(grep -c '^FALLO ' "$logs/summary" || true)
tests=$(grep -c '^  ' "$logs/list" || true)
if [ "$failed" -ne 0 ]; then
  grep -v '^ok ' "$logs/summary"
  echo "$failed de $suites conjuntos de pruebas fallaron ($tests pruebas)"
  exit 1
fi
echo "$suites conjuntos de pruebas, $tests pruebas, todas pasan"
