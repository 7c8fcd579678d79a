#!/usr/bin/env bash
# Fails when a program loads a library of the statically linked group as a
# shared object, beside the copy linked into it.
#   one_copy_test.sh NAME,NAME,... PROGRAM...
# A NAME ending in "_" stands for every library it starts (absl_).
set -euo pipefail

IFS=',' read -r -a names <<<"$1"
shift
failed=0
for program in "$@"; do
	loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$program")
	if [[ -z $loaded ]]; then
		echo "$program: the loader listed no objects" >&2
		exit 1
	fi
	while read -r soname _; do
		for name in "${names[@]}"; do
			pattern=${name//+/\\+}
			if [[ $name == *_ ]]; then
				pattern+='[a-z0-9_]+'
			fi
			if [[ $soname =~ ^lib${pattern}\.so ]]; then
				echo "$program loads $soname, a library it also links statically" >&2
				failed=1
			fi
		done
	done <<<"$loaded"
done
exit $failed
