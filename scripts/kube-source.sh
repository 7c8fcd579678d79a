# Functions the scripts that build test peers from Debian's kubernetes source
# package source (after steps.sh): its version, fetching and unpacking it, and
# the one vendored module its build replaces. The callers set steps_tag.

cache=${TVX_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tvx-test-peers}
# Where the system's Go finds the packaged Go sources.
reflect2_src=/usr/share/gocode/src/github.com/modern-go/reflect2
own_sources=/etc/apt/sources.list.d/tvx-deb-src.sources

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# Empty while apt knows no such source package.
source_version() {
  { apt-cache showsrc --only-source kubernetes 2>/dev/null || true; } |
    awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# The deb-src twin of the machine's own Debian entry for its release: the first
# "deb" entry (one-line or deb822) whose suite is the release's codename and
# that carries "main". Printed as a deb822 stanza.
deb_src_entry() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local files=()
  [[ -e /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -e $f && $f != "$own_sources" ]] && files+=("$f")
  done
  awk -v codename="$codename" '
    function emit(uri, signed) {
      print "Types: deb-src"
      print "URIs: " uri
      print "Suites: " codename
      print "Components: main"
      if (signed != "") print "Signed-By: " signed
      found = 1
      exit
    }
    function has(list, word,   n, i, parts) {
      n = split(list, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] == word) return 1
      return 0
    }
    function stanza_end() {
      if (has(types, "deb") && has(suites, codename) && has(components, "main")) emit(uris, signed)
      types = uris = suites = components = signed = ""
    }
    FILENAME ~ /\.sources$/ {
      if (FILENAME != current) { stanza_end(); current = FILENAME }
      if ($0 ~ /^[ \t]*$/) { stanza_end(); next }
      if ($0 ~ /^#/) next
      key = $1; sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "Types") types = value
      else if (key == "URIs") { split(value, u, /[ \t]+/); uris = u[1] }
      else if (key == "Suites") suites = value
      else if (key == "Components") components = value
      else if (key == "Signed-By") signed = value
      next
    }
    $1 == "deb" {
      options = ""; uri = ""; i = 2
      if ($2 ~ /^\[/) {
        while (i <= NF && $i !~ /\]$/) { options = options " " $i; i++ }
        options = options " " $i; i++
      }
      uri = $i; suite = $(i + 1); rest = ""
      for (j = i + 2; j <= NF; j++) rest = rest " " $j
      signed = ""
      if (match(options, /signed-by=[^] ]+/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
      if (suite == codename && has(rest, "main")) emit(uri, signed)
    }
    END { if (!found) stanza_end() }
  ' "${files[@]}"
}

add_deb_src() {
  local entry
  entry=$(deb_src_entry)
  if [[ -z $entry ]]; then
    echo "$steps_tag: no Debian entry for this release in the apt sources to derive a deb-src entry from" >&2
    exit 1
  fi
  printf '# The source packages the project builds its test peers from.\n%s\n' "$entry" |
    "${sudo_cmd[@]}" tee "$own_sources" >/dev/null
  # Only this entry's lists: the others stay as they are.
  step "reading the source package lists of $own_sources" "${sudo_cmd[@]}" apt-get update -qq \
    -o Dir::Etc::sourcelist="$own_sources" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
}

# Sets version to the newest source package kubernetes apt knows, adding the
# deb-src entry first when it knows none.
kube_source_version() {
  version=$(source_version)
  if [[ -z $version ]]; then
    add_deb_src
    version=$(source_version)
    if [[ -z $version ]]; then
      echo "$steps_tag: apt knows no source package kubernetes, even with $own_sources" >&2
      exit 1
    fi
  fi
}

# The tools a build from the source package needs.
kube_source_tools() {
  local tool
  for tool in go dpkg-source; do
    command -v "$tool" >/dev/null || {
      echo "$steps_tag: $tool is missing: scripts/install-deps.sh installs it" >&2
      exit 1
    }
  done
  [[ -d $reflect2_src ]] || {
    echo "$steps_tag: $reflect2_src is missing: scripts/install-deps.sh installs it" >&2
    exit 1
  }
}

# Unpacks the source package of version into the folder work and sets src to
# its tree, with the vendored reflect2 replaced.
kube_source_fetch() {
  local work=$1
  (cd "$work" && step "fetching the source package kubernetes $version" apt-get source -qq "kubernetes=$version")
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'kubernetes-*' | head -n 1)
  [[ -n $src ]] || {
    echo "$steps_tag: apt-get source left no kubernetes-* folder in $work" >&2
    exit 1
  }
  step "replacing the vendored reflect2 with $reflect2_src" replace_reflect2
}

# The vendored reflect2 links a runtime function whose signature changed with
# Go 1.18: a program faults on the first map it encodes or decodes. The
# packaged one is the fixed release of the same API.
replace_reflect2() {
  rm -rf "$src/vendor/github.com/modern-go/reflect2"
  cp -rL "$reflect2_src" "$src/vendor/github.com/modern-go/reflect2"
}
