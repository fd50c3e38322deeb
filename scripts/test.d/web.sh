#!/usr/bin/env bash
# The web interface: type check, lint, unit and component tests, the production build the window
# embeds, and the end-to-end runs in Debian's chromium: against the mock build on loopback, and
# against the real core through the test bridge of the dev build.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo/apps/desktop/web"

echo "web: type check"
npx --no-install tsc --noEmit
echo "web: lint"
npx --no-install eslint --max-warnings 0 .
echo "web: vitest"
npx --no-install vitest run --reporter=dot
echo "web: production build"
npm run --silent build >/dev/null
if grep -l "tx-mock-fresh" dist/assets/*.js; then
  echo "web: the production build carries the mock backend" >&2
  exit 1
fi
# Each screen of the route table is a chunk of its own, fetched when it is first shown: a static
# import of a screen's module from the entry's side would fold it back into the entry script.
for screen in $(grep -oP 'import\("\.\./features/[^"]+/\K\w+(?="\))' src/app/routes.tsx | sort -u); do
  if ! compgen -G "dist/assets/$screen-*.js" >/dev/null; then
    echo "web: the screen $screen is not loaded on its own; something imports it statically" >&2
    exit 1
  fi
done
echo "web: mock build and browser run"
npx --no-install vite build --mode mock >/dev/null
node e2e/run.mjs

echo "web: test bridge and browser run against the real core"
# ./scripts/test has built it already; alone, this suite builds what is missing.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
[ -f "$repo/build/dev/build.ninja" ] || (cd "$repo" && cmake --preset dev >/dev/null)
(cd "$repo" && cmake --build --preset dev --target tamblorix_test_bridge_all)
node e2e/run-real.mjs
