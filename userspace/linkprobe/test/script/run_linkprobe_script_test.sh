#!/usr/bin/env bash
# Runs a copy of run-linkprobe.sh in a scratch tree whose install-deps.sh does
# nothing, with a stand-in cmake first on PATH that fails one step. A failed
# configure or build must exit non-zero, show that step's output and say in
# one line what failed; the quiet output of a step that passed stays hidden.
#   run_linkprobe_script_test.sh <path of scripts/run-linkprobe.sh>
set -euo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp "$script" "$scratch/tree/scripts/run-linkprobe.sh"
# The step helpers it sources, from beside it.
cp "$(dirname "$script")/steps.sh" "$(dirname "$script")/ccache-env.sh" "$scratch/tree/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$scratch/tree/scripts/install-deps.sh"
# The stand-in: FAIL_STEP names the step that fails (configure or build).
cat >"$scratch/bin/cmake" <<'STUB'
#!/usr/bin/env bash
step=configure
[[ ${1:-} == --build ]] && step=build
if [[ $step == "$FAIL_STEP" ]]; then
  echo "stand-in $step: error: something broke"
  exit 1
fi
echo "stand-in $step: quiet success"
STUB
chmod +x "$scratch/bin/cmake"

failures=0
check() {
  local fail_step=$1 summary=$2 hidden=$3
  local out rc=0
  out=$(cd "$scratch" && FAIL_STEP=$fail_step PATH="$scratch/bin:$PATH" \
    bash tree/scripts/run-linkprobe.sh 2>&1) || rc=$?
  local problems=()
  ((rc != 0)) || problems+=("exited 0")
  [[ $out == *"stand-in $fail_step: error: something broke"* ]] || problems+=("the step's output is missing")
  local lines
  lines=$(grep -c "^run-linkprobe.sh: .* failed" <<<"$out" || true)
  ((lines == 1)) || problems+=("$lines summary lines, not 1")
  [[ $out == *"run-linkprobe.sh: $summary failed"* ]] || problems+=("no line saying: $summary failed")
  if [[ -n $hidden && $out == *"$hidden"* ]]; then
    problems+=("the output of a step that passed is shown")
  fi
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    printf "FAILED (%s step fails): %s\n--- output ---\n%s\n---\n" "$fail_step" "$(IFS=";"; echo "${problems[*]}")" "$out"
  else
    echo "ok: a failing $fail_step step is shown and named"
  fi
}

check configure "configuring the build in build/demo" ""
check build "building linkprobe and the test collector" "stand-in configure: quiet success"
exit $((failures > 0))
