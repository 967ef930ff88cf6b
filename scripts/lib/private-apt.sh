# Helpers for reading Debian source packages through a private apt configuration, so that
# the machine's own apt sources, lists and caches stay untouched. Sourced by the fetch and
# cross-build scripts. The archive's host names come from the machine's apt sources.

# The first Debian mirror (not the security archive) named in the machine's apt sources.
tw_apt_mirror() {
  { grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true
    grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '{for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; break}}' || true
  } | grep -vE 'security' | grep -E '/debian/?$' | head -n 1 || true
}

# deb-src lines for every suite of the release CODENAME (CODENAME, CODENAME-updates,
# CODENAME-security) that the machine's apt sources name, on the mirrors they name.
tw_apt_release_sources() {
  local codename=$1
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    # deb822 .sources files: stanzas separated by blank lines
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      awk 'function flush() {
             if (types ~ /(^| )deb( |$)/ && enabled != "no")
               for (u in uris) for (s in suites) print uris[u], suites[s]
             types = ""; enabled = ""; delete uris; delete suites }
           /^[[:space:]]*$/ { flush(); next }
           /^#/ { next }
           tolower($1) == "types:"   { types = ""; for (i = 2; i <= NF; i++) types = types " " $i; types = types " " }
           tolower($1) == "enabled:" { enabled = tolower($2) }
           tolower($1) == "uris:"    { for (i = 2; i <= NF; i++) uris[i] = $i }
           tolower($1) == "suites:"  { for (i = 2; i <= NF; i++) suites[i] = $i }
           END { flush() }' "$f"
    done
    # one-line .list files: deb [options] uri suite components...
    grep -hE '^deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/\[[^]]*\]//' | awk '{print $2, $3}' || true
  } | awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' | sort -u |
    while read -r uri suite; do
      echo "deb-src [signed-by=$keyring] $uri $suite main"
    done
}

# Prepares a private apt state under DIR with the given sources.list text and sets the
# array tw_apt_opts for apt-get / apt-cache.
tw_private_apt() {
  local dir=$1 sources=$2
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/etc/preferences.d" "$dir/etc/sources.list.d"
  printf '%s\n' "$sources" > "$dir/etc/sources.list"
  tw_apt_opts=(
    -o "Dir::Etc::SourceList=$dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=$dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$dir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$dir/etc/preferences.d"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Sandbox::User=root"
  )
}
