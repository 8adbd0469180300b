#!/usr/bin/env bash
# Builds, then runs the program: `serve` on its default address unless arguments are given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ "$#" -eq 0 ]; then set -- serve; fi
exec build/tervol-link "$@"
