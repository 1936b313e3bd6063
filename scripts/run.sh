#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
bin=build/release/src/platform/linux/brisolan
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; starting under a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a -s '-screen 0 1600x1000x24' "$bin" "$@"
fi
exec "$bin" "$@"
