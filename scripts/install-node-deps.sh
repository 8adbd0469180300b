#!/usr/bin/env bash
# Browser tests drive Debian's Chromium with playwright-core from npm (never a downloaded browser).
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"
if [ ! -d node_modules/playwright-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
