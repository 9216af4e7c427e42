#!/bin/bash
# Draws the pictures of docs/ from their Graphviz sources (docs/*.dot -> docs/*.svg).
# The drawings are committed beside their sources; run this after changing a source.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v dot >/dev/null; then
  echo "draw-docs: Graphviz's dot is missing (Debian: apt-get install graphviz)" >&2
  exit 1
fi
for source in docs/*.dot; do
  dot -Tsvg "$source" -o "${source%.dot}.svg"
  echo "drew ${source%.dot}.svg"
done
