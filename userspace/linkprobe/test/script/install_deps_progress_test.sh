#!/usr/bin/env bash
# Runs scripts/install-deps.sh with every package reported missing and a
# stand-in apt-get first on PATH that writes apt's status lines. The user must
# see one line per phase and apt's progress, each line short, apt's other
# output hidden; a failed installation shows apt's output and one line naming it.
# The stand-ins keep the machine as it is: nothing is installed, and no
# package policy is written or removed.
#   install_deps_progress_test.sh <path of scripts/install-deps.sh>
set -euo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bin=$scratch/bin
mkdir -p "$bin"
stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# Nothing is installed; root comes without asking; services are neither running nor enabled.
stub dpkg-query 'exit 1'
stub sudo 'exec "$@"'
stub systemctl 'exit 1'
stub update-rc.d 'exit 0'
# The package policy the script writes while it installs goes nowhere.
stub tee 'cat >/dev/null'
stub chmod 'exit 0'
stub rm '[[ $* == *policy-rc.d* ]] || exec /bin/rm "$@"'
cat >"$bin/apt-get" <<'STUB'
#!/usr/bin/env bash
[[ " $* " == *" -o APT::Status-Fd=1 "* ]] || { echo "stand-in apt-get: no status lines asked for" >&2; exit 100; }
packages=()
for arg in "$@"; do
  [[ $arg == -* || $arg == APT::* || $arg == update || $arg == install ]] || packages+=("$arg")
done
echo "stand-in apt-get: quiet line"
if [[ " $* " == *" update "* ]]; then
  for i in 1 2 3; do echo "dlstatus:$i:0.0000:Retrieving file $i of 3"; done
  echo "dlstatus:4:100.0000:Retrieving file 4 of 4"
  exit 0
fi
echo "${#packages[@]}" >"$STUB_COUNT"
for ((i = 1; i <= 40; i++)); do
  echo "dlstatus:$i:$((i * 100 / 40)).5000:Retrieving file $i of 40"
done
printf '(Reading database ... 5%%\r(Reading database ... 100%%\n'
if [[ ${APT_FAIL:-} == install ]]; then
  echo "E: stand-in apt-get: broken package" >&2
  exit 100
fi
# The first line of the installation, with an architecture and a long text.
echo "pmstatus:libvery-long-name:amd64:0.0000:Preparing $(printf 'x%.0s' {1..200}) (amd64)"
for ((i = 0; i < ${#packages[@]}; i++)); do
  p=${packages[i]}
  echo "pmstatus:$p:$((i * 100 / ${#packages[@]})).0000:Unpacking $p (amd64)"
  echo "pmstatus:$p:amd64:$((i * 100 / ${#packages[@]})).2500:Configuring $p (amd64)"
done
STUB
chmod +x "$bin/apt-get"

failures=0
fail() {
  failures=$((failures + 1))
  printf "FAILED (%s): %s\n--- output ---\n%s\n---\n" "$1" "$2" "$3"
}

run() {
  STUB_COUNT=$scratch/count PATH="$bin:$PATH" bash "$script" 2>&1
}

out=$(run) || fail "installation" "exited $?" "$out"
count=$(<"$scratch/count")
problems=()
((count > 10)) || problems+=("$count packages asked for")
grep -qx "install-deps.sh: updating the package lists" <<<"$out" || problems+=("no line for the update")
grep -qx "install-deps.sh: installing $count packages" <<<"$out" || problems+=("no line saying how many packages are installed")
grep -qE "^install-deps.sh: updating the package lists: Retrieving file [0-9]+ of [0-9]+ \([0-9]+ %\)$" <<<"$out" ||
  problems+=("no progress of the update")
grep -qE "^install-deps.sh: installing $count packages: Retrieving file [0-9]+ of 40 \([0-9]+ %\)$" <<<"$out" ||
  problems+=("no download progress")
grep -qE "^install-deps.sh: installing $count packages: Preparing x+\.\.\. \(0 %\)$" <<<"$out" ||
  problems+=("no line when the installation begins, or its long text is not cut")
grep -qE "^install-deps.sh: installing $count packages: (Unpacking|Configuring) [a-z0-9.+-]+ \(amd64\) \([1-9][0-9] %\)$" <<<"$out" ||
  problems+=("no installation progress")
progress=$(grep -c "^install-deps.sh: installing $count packages: " <<<"$out" || true)
((progress <= 25)) || problems+=("$progress progress lines")
[[ $out != *"stand-in apt-get: quiet line"* ]] || problems+=("apt's own output is shown")
long=$(awk 'length > 100' <<<"$out")
[[ -z $long ]] || problems+=("lines over 100 characters: $long")
if ((${#problems[@]})); then
  fail "installation" "$(IFS=";"; echo "${problems[*]}")" "$out"
else
  echo "ok: each phase has a line and apt's progress, no line is long"
fi

rc=0
out=$(APT_FAIL=install run) || rc=$?
problems=()
((rc != 0)) || problems+=("exited 0")
[[ $out == *"E: stand-in apt-get: broken package"* ]] || problems+=("apt's output is missing")
lines=$(grep -c "^install-deps.sh: .* failed" <<<"$out" || true)
((lines == 1)) || problems+=("$lines summary lines, not 1")
[[ $out == *"install-deps.sh: installing $count packages failed"* ]] || problems+=("no line naming the failed step")
if ((${#problems[@]})); then
  fail "failed installation" "$(IFS=";"; echo "${problems[*]}")" "$out"
else
  echo "ok: a failed installation is shown and named"
fi
exit $((failures > 0))
