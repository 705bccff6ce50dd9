#!/usr/bin/env bash
# The main job: builds the native deliverables and semhost (no tests) and shows
# what semhost does with the built modules: their descriptions and pins,
# Corvane converting a pitch sweep and Ostinel's two halves playing the
# embedded demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --main
echo "building semhost and the two modules in build/demo"
cmake --preset default -B build/demo -DSE_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target semhost Corvane Ostinel >/dev/null

cd build/demo
echo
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
