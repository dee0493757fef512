# shellcheck shell=bash
# What Patchmere's scripts share: stopping at the first failing command and naming it, installing
# missing Debian packages, ccache, deb-src entries for `apt-get source`, stopping what was started
# in the background, the sample site on loopback, wine prefixes, and driving windows under Xvfb
# with xdotool. A script sources it before anything else:
#
#   source "$(dirname "$0")/lib/common.sh"
#
# It changes no folder; `patchmere_root` names the checkout, `script` the script's own name.

# Errtrace too, so that a command failing inside a function is named as well.
set -eEuo pipefail
script=${0##*/}
patchmere_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
trap 'echo "$script: FAILED at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND" >&2' ERR

# Progress goes to stderr, so that a script whose output is a result (a prefix, a path) keeps
# standard output for it.
say() { echo "$script: $*" >&2; }
fail() { echo "$script: FAILED: $*" >&2; exit 1; }

# Prints the comment at the top of the script, which says what it does and how it is called.
usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
}

bad_usage() { echo "$script: $* (try --help)" >&2; exit 2; }

# The version in the top-level project() call.
project_version() {
  local version
  version=$(sed -nE 's/^project\(patchmere VERSION ([0-9.]+).*/\1/p' "$patchmere_root/CMakeLists.txt")
  [ -n "$version" ] || fail "no project version in $patchmere_root/CMakeLists.txt"
  echo "$version"
}

as_root() { # as_root COMMAND...: runs it as root, through sudo unless the script already is root
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    command -v sudo >/dev/null || fail "$1 needs root, and sudo is missing"
    sudo "$@"
  fi
}

# apt waits for a lock held by another installation on the machine instead of failing at once.
apt_lock_wait=(-o DPkg::Lock::Timeout=600)

ensure_packages() { # ensure_packages PACKAGE...: installs those of them that are not installed
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  as_root apt-get "${apt_lock_wait[@]}" update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_lock_wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# Sets ccache_args to the CMake arguments that put ccache in front of the compilers (none when
# ccache is missing). Paths are taken relative to the checkout, so that another clone or worktree
# of the tree reuses the same cache entries.
# shellcheck disable=SC2034 # ccache_args is for the caller
use_ccache() {
  ccache_args=()
  command -v ccache >/dev/null || return 0
  ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$patchmere_root" CCACHE_NOHASHDIR=1
}

# grep reads all: with -q it would stop at the first match, and pipefail would count apt-cache's
# broken pipe as a failure.
knows_source() { apt-cache showsrc "$1" 2>/dev/null | grep "^Package: $1\$" >/dev/null; }

# Makes `apt-get source PACKAGE` work. apt needs deb-src entries for it; when the machine has none,
# the machine's own deb entries (same mirror, suites, components and keyring) are mirrored as
# deb-src ones in files of Patchmere's own.
ensure_source_package() { # ensure_source_package PACKAGE
  knows_source "$1" && return 0
  local lists=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && lists+=("$file")
  done
  if ! { ((${#lists[@]})) && grep -qE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${lists[@]}"; }; then
    local stanzas lines
    stanzas=$(mktemp)
    lines=$(mktemp)
    for file in "${lists[@]}"; do
      case $file in
        # deb822: every enabled stanza whose Types include "deb", as deb-src.
        *.sources) awk 'BEGIN { RS = ""; ORS = "\n\n" }
                        /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && !/(^|\n)Enabled: *no/ {
                          sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" >>"$stanzas" ;;
        *) sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$lines" ;;
      esac
    done
    [ -s "$stanzas" ] || [ -s "$lines" ] ||
      fail "found no deb entry to mirror as deb-src; add a deb-src entry for Debian 12 (bookworm) yourself"
    if [ -s "$stanzas" ]; then
      say "adding deb-src entries as /etc/apt/sources.list.d/patchmere-deb-src.sources"
      as_root install -m 0644 "$stanzas" /etc/apt/sources.list.d/patchmere-deb-src.sources
    fi
    if [ -s "$lines" ]; then
      say "adding deb-src lines as /etc/apt/sources.list.d/patchmere-deb-src.list"
      as_root install -m 0644 "$lines" /etc/apt/sources.list.d/patchmere-deb-src.list
    fi
    rm -f "$stanzas" "$lines"
  fi
  as_root apt-get "${apt_lock_wait[@]}" update -qq
  knows_source "$1" || fail "apt knows no $1 source package, even with deb-src entries"
}

# ---------------------------------------------------------------- processes started in the background
# A script records each background process in pids, and calls stop_started from its EXIT trap.
pids=()
stop_started() { # stops every recorded process, newest first, and waits for them
  local index
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    kill "${pids[index]}" 2>/dev/null || true
  done
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    wait "${pids[index]}" 2>/dev/null || true
  done
}

# ---------------------------------------------------------------- the sample site on loopback
# Serves the update site SITE with patchmere-publish PUBLISH on a free port of 127.0.0.1 (recorded
# in pids, its log in WORK/serve.log), sets site_host to its host:port, and writes the site's
# connect.ini from the sample's with that host in it (its CR LF line ends kept).
serve_sample_site() { # serve_sample_site PUBLISH SITE WORK
  "$1" serve "$2" --bind 127.0.0.1 --port 0 >"$3/serve.log" 2>&1 &
  pids+=($!)
  local url=
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$3/serve.log" || true)
    [ -n "$url" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "the site server did not start: $(cat "$3/serve.log")"
    sleep 0.1
  done
  [ -n "$url" ] || fail "the site server printed no URL: $(cat "$3/serve.log")"
  site_host=${url#http://}
  site_host=${site_host%/}
  sed "s/@PREVIEW_HOST@/$site_host/g" "$patchmere_root/sample/connect.ini.in" >"$2/update/connect.ini"
}

# ---------------------------------------------------------------- wine
use_wine_prefix() { # use_wine_prefix FOLDER: wine's programs use FOLDER, quietly, without Mono or Gecko prompts
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

make_wine_prefix() { # make_wine_prefix FOLDER LOG: a fresh wine prefix in FOLDER, ready to use
  use_wine_prefix "$1"
  wineboot -i >"$2" 2>&1 || fail "wineboot failed: $(tail -5 "$2")"
  wineserver -w
}

# ---------------------------------------------------------------- a display of our own, and xdotool
start_xvfb() { # start_xvfb WORK: starts Xvfb (recorded in pids) and exports its DISPLAY; files go to WORK
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/xvfb.display" 2>"$1/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$1/xvfb.display" ] && break
    sleep 0.1
  done
  [ -s "$1/xvfb.display" ] || fail "Xvfb did not start: $(cat "$1/xvfb.log")"
  DISPLAY=":$(head -1 "$1/xvfb.display")"
  export DISPLAY
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# Prints the first visible window whose name matches REGEX, waiting up to SECONDS; prints nothing
# when there is none by then or when process PID has ended.
window_named() { # window_named REGEX SECONDS PID
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$3" 2>/dev/null || return 0
    sleep 0.1
  done
}

# Clicks at a point given as a fraction of the window's size, so that the layout's own proportions
# find the control whatever the font and scale.
click_at() { # click_at WINDOW XFRACTION YFRACTION
  # shellcheck disable=SC2034 # all that getwindowgeometry --shell sets
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --sync "$(awk -v x="$X" -v w="$WIDTH" -v f="$2" 'BEGIN { printf "%d", x + w * f }')" \
    "$(awk -v y="$Y" -v h="$HEIGHT" -v f="$3" 'BEGIN { printf "%d", y + h * f }')" click 1
}
