#!/usr/bin/env bash
# The main job: builds the native preset and shows what semhost does with the
# built modules: their descriptions and pins, Corvane converting a pitch sweep
# and Ostinel's two halves playing the embedded demo.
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
echo
echo "\$ semhost info Ostinel.sem"
./semhost info Ostinel.sem
echo
echo "\$ semhost play Ostinel.sem      # the embedded demo: mode 2, transpose +7"
./semhost play Ostinel.sem
