#!/usr/bin/env bash
# The web interface: type check, unit and component tests, the production build the window
# embeds, and the end-to-end run in Debian's chromium against the mock build on loopback.
set -euo pipefail
cd "$(dirname "$0")/../../apps/desktop/web"

echo "web: type check"
npx --no-install tsc --noEmit
echo "web: vitest"
npx --no-install vitest run --reporter=dot
echo "web: production build"
npm run --silent build >/dev/null
if grep -l "tx-mock-fresh" dist/assets/*.js; then
  echo "web: the production build carries the mock backend" >&2
  exit 1
fi
echo "web: mock build and browser run"
npx --no-install vite build --mode mock >/dev/null
node e2e/run.mjs
