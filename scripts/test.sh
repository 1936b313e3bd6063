#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test layer: lint, native (also
# under ASan+UBSan), page modules in node, the page in headless Chromium and
# the real desktop program under Xvfb driven by WebKitWebDriver.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test || exit 1
jobs=$(nproc)

set -e
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
set +e

failed=()
run() {
  local name=$1; shift
  echo "== $name"
  "$@" || failed+=("$name")
}
node_tests() { find "$1" -name '*.test.mjs' -o -name '*.test.js' | sort; }

run lint npx eslint .
native_sources() { git ls-files 'src/*.cpp' 'src/*.h' 'tests/native/*.cpp' 'tests/native/*.h' 'bench/*.cpp' 'tools/*.cpp' 'fuzz/*.cpp'; }
run format bash -c "$(declare -f native_sources); native_sources | xargs clang-format --dry-run --Werror"
run native ctest --preset test -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run native-sanitized ctest --preset asan -j"$jobs"
run fuzz bash scripts/fuzz.sh
mapfile -t page < <(node_tests tests/page)
((${#page[@]})) && run page node --test "${page[@]}"
mapfile -t browser < <(node_tests tests/browser)
((${#browser[@]})) && run browser node --test --test-concurrency=1 "${browser[@]}"
mapfile -t desktop < <(node_tests tests/desktop)
((${#desktop[@]})) && run desktop xvfb-run -a -s '-screen 0 1600x1000x24' \
  node --test --test-concurrency=1 "${desktop[@]}"

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
