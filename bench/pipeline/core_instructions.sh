#!/usr/bin/env bash
# Instructions per event of the inspector's per-event core (next(), the
# preparation of the event and its dispatch), at 1x, 4x and 16x the base
# thread count, beside the capture library's read and the least-state
# consumer's whole apply per event in the same profile, under callgrind; then
# the loops' time per event (the inspector's, the least-state consumer's and
# the read alone) from a plain run of the same shapes, as a second figure.
# The core is next() whole less what it calls for the read (morv_next), less
# the handlers the dispatch runs (every parser function it calls by event
# type) and the work they leave for the next event (descriptor and thread
# removals, the removed thread's release).
#   bench/pipeline/core_instructions.sh [build directory]
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

source "$(dirname "$0")/callgrind_profile.sh"

# Callees of next() and of the parser's step (where not inlined) that are
# not the core.
not_core='morv_next[(]|trovi_parser::(parse_[a-z_]+|store_event|store_wait_time|tracer_descriptor_check|infer_sendto_fdinfo)[(]|apply_fd_removals[(]|trovi_thread_manager::remove_thread[(]|_Sp_counted_ptr<trovi_threadinfo[*]'

for x in 1 4 16; do
	echo "== threads_x:$x"
	profile pipeline_bench "^loop/(next|least_state)/events_x:4/threads_x:$x/" \
		trovi::next least_state::apply
	callgrind_annotate --tree=both --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null |
		awk -v not_core="$not_core" '
			# Inclusive instructions and calls of a line of the listing.
			function cost() { n = $1; gsub(",", "", n); return n + 0 }
			function calls() {
				if (!match($0, /\(([0-9,]+)x\)/)) return 0
				c = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", c); return c + 0
			}
			/^$/ { callers = 0; in_block = 0; next }
			# The callers of a block (<) come before its function (*).
			/^ *[0-9,]+ .*  < / { callers += calls(); next }
			/^ *[0-9,]+ .*  \*  / {
				in_block = index($0, ":trovi::next(") || index($0, ":trovi_parser::process_event(") ||
					index($0, ":trovi_parser::process_loop_event(")
				if (index($0, ":trovi::next(")) { next_total = cost(); events = callers }
				if (index($0, ":least_state::apply(")) { apply_total = cost(); applies = callers }
				next
			}
			/^ *[0-9,]+ .*  >  / && in_block && match($0, not_core) {
				if (index($0, ":morv_next(")) read += cost(); else handlers += cost()
			}
			END {
				printf "core per event %.0f (%d events), read %.0f, handlers %.0f\n",
					(next_total - read - handlers) / events, events, read / events,
					handlers / events
				printf "least_state::apply per event %.0f (%d events)\n",
					apply_total / applies, applies
			}'
done

echo "== time per event (ns)"
taskset -c 2-7 "$build/bench/pipeline/pipeline_bench" \
	--benchmark_filter='^loop/(next|least_state|anchor_morv_next)/events_x:4/' 2>/dev/null |
	awk '/^loop\// { for (i = 1; i <= NF; i++) if ($i ~ /^ns_per_event=/) {
		split($i, v, "="); print $1, v[2] } }'
