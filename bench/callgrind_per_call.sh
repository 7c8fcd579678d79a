# Sourced by the instruction scripts of bench/: callgrind_per_call prints the
# instructions per call of one function in a benchmark program's run, under
# callgrind (a shared machine has no steady clock): the run is profiled only
# inside that function, and its instructions are divided by its calls.
#   callgrind_per_call PROGRAM BENCHMARK_FILTER FUNCTION OUTPUT_DIRECTORY
# It also gives the sourcing script $out, a folder removed at its exit.

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

callgrind_per_call() {
	local program=$1 filter=$2 f=$3 out=$4
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=*$f(*" \
		--callgrind-out-file="$out/cg" "$program" \
		--benchmark_filter="$filter" --benchmark_min_time=0.05 >"$out/log" 2>&1
	# A function gets an id where it is first named (fn= or cfn=); the calls
	# follow each cfn= line.
	awk -v f="$f(" '
		/^totals:/ { total = $2 }
		/^c?fn=/ {
			split($1, key, "="); id = key[2]
			if (index($0, " ") > 0) names[id] = substr($0, index($0, " ") + 1)
			current = /^cfn=/ ? names[id] : ""; next
		}
		/^calls=/ && current != "" {
			if (index(current, f) > 0) { split($1, c, "="); calls += c[2] }
			current = ""
		}
		END { printf "%.1f", (calls > 0 ? total / calls : 0) }' "$out/cg"
}
