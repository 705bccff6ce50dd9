#!/usr/bin/env bash
# Makes the pictures the README shows, from a native build with the panel
# (default: build/default, built first):
#   docs/images/panel.png        Ostinel's panel in Chromium, sound on and a key
#                                lit, as the browser test (panel_browser) shoots it
#   docs/images/corvane-run.svg  `semhost run Corvane.sem --plot`: the built-in sweep
# The test `docs_pictures` holds the committed plot to what semhost draws now;
# run this after changing the page or the plot, and commit both files.
#   bash scripts/docs-pictures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -f "$build/CMakeCache.txt" ] || { echo "docs-pictures: $build is no configured build (cmake --preset default)" >&2; exit 1; }
cmake --build "$build" --target semhost Ostinel Corvane
ctest --test-dir "$build" -R '^panel_browser$' --output-on-failure
mkdir -p docs/images
cp "$build/panel.png" docs/images/panel.png
(cd "$build" && ./semhost run Corvane.sem --plot corvane-run.svg >/dev/null)
cp "$build/corvane-run.svg" docs/images/corvane-run.svg
echo "docs-pictures: wrote docs/images/panel.png and docs/images/corvane-run.svg"
