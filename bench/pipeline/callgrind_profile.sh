# The callgrind steps of the pipeline's instruction scripts, sourced with
# $build (the build directory) and $out (a scratch directory) set.

# Profiles program with filter, collecting inside the given functions only:
# every one is profiled whole, what was inlined into it included, and nothing
# of the benchmark around it. The profile is left in $out/cg.
profile() {
	local program=$1 filter=$2
	shift 2
	local toggles=()
	for f in "$@"; do
		toggles+=("--toggle-collect=*$f(*")
	done
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
		--callgrind-out-file="$out/cg" "$build/bench/${program%_bench}/$program" \
		--benchmark_filter="$filter" >"$out/log" 2>&1
}

# The inclusive instructions of a function of the last profile (the listing
# is read to its end: a reader that stops early fails the pipe).
inclusive() {
	callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null |
		awk -v f=":$1(" '!done && index($0, f) { gsub(",", "", $1); print $1; done = 1 }'
}
