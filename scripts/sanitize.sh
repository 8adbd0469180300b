#!/usr/bin/env bash
# Builds the library and the unit tests with sanitizers, each kind in a build tree of its own,
# and runs the unit tests there.
#
#   bash scripts/sanitize.sh address   # AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer:
#                                      # every unit test, in build-asan/
#   bash scripts/sanitize.sh thread    # ThreadSanitizer: the tests of the asynchronous building
#                                      # blocks, the queues, the newest-frame watch and the threads
#                                      # around them, in build-tsan/
#
# Leaks are reported for our code; tests/sanitizers/lsan.supp lists what GLib, libnice and
# the X libraries keep for the life of the process.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?"uso: scripts/sanitize.sh address|thread"}
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "uso: scripts/sanitize.sh address|thread" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
source scripts/lib/configure.sh
configure "$dir" -DCMAKE_BUILD_TYPE=None -DTERVOL_SANITIZE="$kind" -DTERVOL_BUILD_BENCH=OFF
targets=(unit_tests)
# Some unit tests start helper programs of tests/programs as real processes.
if [ "$kind" = address ]; then targets+=(x11_clip_owner x11_input_probe); fi
cmake --build "$dir" -j"${TERVOL_JOBS:-$(nproc)}" --target "${targets[@]}"

supp="$PWD/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A unit test process has no runtime to join the process's worker threads (core/workers.hpp):
# the last ones end with the process, which is not a leak to report.
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0"
# GLib's slice allocator hides GLib's and libnice's frees from the leak checker.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

# Under AddressSanitizer every unit test; under ThreadSanitizer the binary holds only the
# multi-threaded tests (tests/CMakeLists.txt). Either way ctest runs a process per test suite.
if [ "$kind" = address ]; then
  jobs=${TERVOL_TEST_JOBS:-$(( $(nproc) > 2 ? $(nproc) : 2 ))}
else
  jobs=${TERVOL_TEST_JOBS:-$(( $(nproc) > 4 ? $(nproc) / 2 : 2 ))}
fi
cd "$dir"
ctest -L unit --output-on-failure -j"$jobs"
