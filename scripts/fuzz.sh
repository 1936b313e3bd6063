#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan+UBSan) and runs each for a
# bounded time, in parallel: first every kept crash input under
# fuzz/regressions/<harness>/, then new inputs grown from fuzz/corpus/<harness>/.
# A new crash input is written to fuzz/regressions/<harness>/ to be kept.
# FUZZ_SECONDS sets the time per harness (default 20).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=build/fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" >/dev/null || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=() names=()
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  regressions=fuzz/regressions/$name
  mkdir -p "$regressions" "$work/$name"
  (
    shopt -s nullglob
    kept=("$regressions"/*)
    if ((${#kept[@]})); then
      "$build/$name" "${kept[@]}" >"$work/$name.log" 2>&1 || exit 1
    fi
    exec "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$regressions/" "$work/$name" "$corpus" >>"$work/$name.log" 2>&1
  ) &
  pids+=($!) names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -o 'Done [0-9]* runs' "$work/${names[$i]}.log" | tail -1)"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -40 "$work/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
