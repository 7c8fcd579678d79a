#!/bin/bash
# Writes the span-record parser's fuzz corpus into a folder: every record of
# tracer_seeds/ behind the two bytes (little-endian) that cut it in half.
#   tracer_corpus.sh <folder>
set -euo pipefail
out=${1:?usage: tracer_corpus.sh <folder>}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
for seed in "$here"/tracer_seeds/*; do
	half=$(($(stat -c %s "$seed") / 2))
	{
		printf '%b' "\\x$(printf %02x $((half & 255)))\\x$(printf %02x $((half >> 8)))"
		cat "$seed"
	} >"$out/$(basename "$seed")"
done
