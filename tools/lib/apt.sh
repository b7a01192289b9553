# Sourced by tools/install-deps.sh and tools/windows-deps.sh: Debian packages, installed once.
#
#   apt_add_deb_src TAG
#       Adds /etc/apt/sources.list.d/vorlune-deb-src.sources (source packages of bookworm main,
#       its updates and its security updates) when apt has no deb-src entry, so that
#       `apt-get source` can fetch Debian's sources; the next apt_install then updates apt's
#       lists. Needs root only when it has to add the entry.
#   apt_install TAG PACKAGE...
#       Installs the packages that are not installed yet (as root, without recommends) and
#       prints "TAG: all N packages present" when there is nothing to do. apt's lists are
#       updated first unless an update of this file's made them within the hour and no package
#       source was added since.
#
#   VORLUNE_DEBIAN_MIRROR  the mirror of the deb-src entry (default http://deb.debian.org/debian)
apt_lists_stale=no
apt_updated=/var/lib/apt/lists/.vorlune-updated

apt_add_deb_src() {
  local tag=$1 mirror=${VORLUNE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
    grep -qs '^deb-src ' /etc/apt/sources.list; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$tag: no deb-src entry in /etc/apt; run this script as root" >&2
    return 1
  fi
  echo "$tag: adding /etc/apt/sources.list.d/vorlune-deb-src.sources (bookworm main sources)"
  cat >/etc/apt/sources.list.d/vorlune-deb-src.sources <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${mirror%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_lists_stale=yes
}

# 0 when a package source was added or changed after the last update of apt_install's
apt_sources_newer() {
  [ -n "$(find /etc/apt/sources.list /etc/apt/sources.list.d -type f -newer "$apt_updated" \
    2>/dev/null)" ]
}

apt_install() {
  local tag=$1 package missing=()
  shift
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  # A deb-src entry added by this script may have been fetched already by another's update.
  if [ "$apt_lists_stale" = yes ] && [ -f "$apt_updated" ] && ! apt_sources_newer; then
    apt_lists_stale=no
  fi
  if [ ${#missing[@]} -eq 0 ] && [ "$apt_lists_stale" = no ]; then
    echo "$tag: all $# packages present"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$tag: missing packages (${missing[*]}); run this script as root" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$apt_lists_stale" = yes ] || [ -z "$(find "$apt_updated" -mmin -60 2>/dev/null)" ] ||
    apt_sources_newer; then
    apt-get update
    touch "$apt_updated"
  fi
  apt_lists_stale=no
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$tag: installing ${missing[*]}"
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
