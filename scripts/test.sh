#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test layer: lint, native (also
# under ASan+UBSan), fuzzing, page modules in node, the page in headless
# Chromium and the real desktop program under Xvfb driven by WebKitWebDriver.
#
# The layers are independent, so most run side by side (the desktop layer
# after the browser layer): each writes its own log, printed whole when the
# layer ends, and a summary of times closes the run. The sanitizer build and the fuzzers run at a lower priority so the
# timing-sensitive layers keep their share of the CPU.
# BZ_BROWSER_JOBS sets how many browser test files run at once (default:
# about a third of the cores, at least one). Each layer runs in its own process
# group, ended whole when the run is interrupted or this script ends.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test || exit 1
jobs=$(nproc)
browser_jobs=${BZ_BROWSER_JOBS:-$(((jobs + 1) / 3 > 1 ? (jobs + 1) / 3 : 1))}

set -e
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
set +e

logs=$(mktemp -d)
declare -A layer_of=() started=() took=()
failed=() order=()

# Ends every layer still running: its whole process group, politely first.
stop_layers() {
  local pid pgids=()
  for pid in "${!layer_of[@]}"; do pgids+=("-$pid"); done
  ((${#pgids[@]})) || return 0
  kill -TERM -- "${pgids[@]}" 2>/dev/null
  local left=("${pgids[@]}") g
  for _ in $(seq 50); do
    local alive=()
    for g in "${left[@]}"; do kill -0 -- "$g" 2>/dev/null && alive+=("$g"); done
    ((${#alive[@]})) || break
    left=("${alive[@]}")
    sleep 0.2
  done
  kill -KILL -- "${left[@]}" 2>/dev/null
  wait 2>/dev/null
  layer_of=()
}
on_signal() {
  trap - INT TERM
  set +m
  echo "interrupted: stopping ${layer_of[*]:-nothing}" >&2
  stop_layers
  rm -rf "$logs"
  exit 130
}
trap on_signal INT TERM
trap 'stop_layers; rm -rf "$logs"' EXIT

# Background jobs get their own process groups.
set -m
start() {
  local name=$1; shift
  "$@" >"$logs/$name.log" 2>&1 </dev/null &
  layer_of[$!]=$name
  started[$name]=$SECONDS
  order+=("$name")
}
# Waits for the next layer to end and prints its log whole.
finish_one() {
  local pid status name
  wait -n -p pid "${!layer_of[@]}"
  status=$?
  name=${layer_of[$pid]}
  unset "layer_of[$pid]"
  took[$name]=$((SECONDS - started[$name]))
  if ((status)); then failed+=("$name"); fi
  echo "== $name: $( ((status)) && echo "FAILED (exit $status)" || echo passed) in ${took[$name]} s"
  cat "$logs/$name.log"
  echo "== end of $name"
}

node_tests() { find "$1" -name '*.test.mjs' -o -name '*.test.js' | sort; }
native_sources() { git ls-files 'src/*.cpp' 'src/*.h' 'tests/native/*.cpp' 'tests/native/*.h' 'bench/*.cpp' 'tools/*.cpp' 'fuzz/*.cpp'; }
export -f native_sources

# The longest layers first.
mapfile -t browser < <(node_tests tests/browser)
((${#browser[@]})) && start browser node --test --test-concurrency="$browser_jobs" "${browser[@]}"
# The desktop layer starts when the browser layer has ended: the program's
# window tests keep the machine much as they had it when run alone.
mapfile -t desktop < <(node_tests tests/desktop)
start_desktop() {
  ((${#desktop[@]})) && start desktop xvfb-run -a -s '-screen 0 1600x1000x24' \
    node --test --test-concurrency=1 "${desktop[@]}"
  desktop=()
}
((${#browser[@]})) || start_desktop
mapfile -t page < <(node_tests tests/page)
((${#page[@]})) && start page node --test "${page[@]}"
start native ctest --preset test -j"$jobs"
start lint npx eslint .
start format bash -c 'native_sources | xargs clang-format --dry-run --Werror'
# Only the sanitizer build is niced: its tests keep their timing margins.
start native-sanitized bash -c "cmake --preset asan >/dev/null && nice -n 10 cmake --build --preset asan -j$jobs &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j$jobs"
start fuzz nice -n 10 bash scripts/fuzz.sh

while ((${#layer_of[@]})); do
  finish_one
  [[ " ${layer_of[*]} " == *" browser "* ]] || start_desktop
done

echo "== times (s):"
for name in "${order[@]}"; do printf '   %-17s %4d\n' "$name" "${took[$name]}"; done
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
