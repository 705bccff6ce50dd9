#!/usr/bin/env bash
# The main job: builds the native preset and shows what semhost does with the
# built modules: their descriptions and pins, and a conversion end to end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

cd build/default
echo "\$ semhost info Corvane.sem"
./semhost info Corvane.sem
echo
echo "\$ semhost run Corvane.sem --verbose"
./semhost run Corvane.sem --verbose
