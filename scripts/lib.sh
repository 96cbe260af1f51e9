# Shared by the scripts: where the project is, and how to install what is missing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs the Debian packages among "$@" that are not installed yet; runs
# apt-get update only when something is missing.
install_debs() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What building the program needs.
BUILD_DEBS=(cmake make g++ pkg-config libcurl4-openssl-dev libasio-dev zlib1g-dev libssl-dev ca-certificates)
# What the tests, the fuzz targets and the benchmarks need on top.
TEST_DEBS=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)
# What scripts/demo needs on top of the tests' packages: its request is made
# with curl.
DEMO_DEBS=(curl)
# What the Windows cross build needs (apt-get source comes with dpkg-dev), and
# what runs its tests.
WINDOWS_BUILD_DEBS=(g++-mingw-w64-x86-64-posix dpkg-dev googletest)
WINDOWS_TEST_DEBS=(wine64)
# Debian's wine64 package keeps its loader here (the wine package adds a
# launcher on PATH that the tests do not need).
WINE=/usr/lib/wine/wine64

# Where built things that outlive a build folder are kept (the Windows
# libraries, Wine's prefix).
QV_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-connector

# Configures and builds one build folder: configure_build DIR [cmake options...]
configure_build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >&2
  cmake --build "$ROOT/$dir" -j "$JOBS" >&2
}
