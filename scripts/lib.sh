# Shared by the scripts: where the project is, and how to install what is missing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

as_root() { if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi; }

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
  echo "installing: ${missing[*]}" >&2
  # apt-get gives up at once when another apt-get holds its locks: scripts
  # that run side by side (two checkouts, a stage and a helper) wait instead.
  (
    flock 8
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2
  ) 8>"${TMPDIR:-/tmp}/quorvel-connector-apt.lock"
}

# What building the program needs. The scripts link it with a lean static
# libcurl built from Debian's source package (scripts/linux-deps, which fetches
# it with dpkg-dev's apt-get source); Debian's shared libcurl serves a plain
# `cmake -S . -B build` and the fuzz build.
BUILD_DEBS=(cmake make g++ pkg-config libcurl4-openssl-dev libasio-dev zlib1g-dev libssl-dev ca-certificates dpkg-dev)
# What the tests, the fuzz targets and the benchmarks need on top.
# dnsmasq is the DNS server of the end-to-end tests that reach peers by names
# only DNS knows; python3 runs the peer that receives the readiness datagrams.
TEST_DEBS=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev dnsmasq-base python3)
# What the arm64 libraries and program are cross-built with: Debian's cross
# toolchain and the arm64 dev packages whose static archives the program links.
ARM64_BUILD_DEBS=(crossbuild-essential-arm64 libssl-dev:arm64 zlib1g-dev:arm64)
# What runs the arm64 program's tests on this machine: qemu-user, and for the
# unit tests GoogleTest's arm64 libraries (multiarch, beside the x86-64 ones
# of TEST_DEBS) and the arm64 C++ runtime that they load (unlike the program,
# they are linked dynamically).
ARM64_TEST_DEBS=(qemu-user libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64)
# What the checks of the Debian package run (scripts/test, scripts/release).
PACKAGE_DEBS=(lintian strace man-db systemd binutils)
# What the release command packs its files with, and strips the arm64 program
# for its package with.
RELEASE_DEBS=(zip binutils-aarch64-linux-gnu)
# What builds the container image without a daemon (buildah, on vfs storage)
# and what runs it in the tests (podman on runc; Debian 12's podman defaults
# to crun, which it does not install); the image's CA bundle comes from
# ca-certificates.
IMAGE_DEBS=(buildah ca-certificates)
CONTAINER_TEST_DEBS=(podman runc)
# What builds and checks the RPM packages.
RPM_DEBS=(rpm rpmlint)
# What scripts/demo needs on top of the tests' packages: its request is made
# with curl.
DEMO_DEBS=(curl)
# What the Windows cross build needs (apt-get source comes with dpkg-dev; wixl
# builds the installer), and what runs its tests (the service's test reads the
# installer's version with msitools' msiinfo and builds the next one to
# upgrade to with wixl).
WINDOWS_BUILD_DEBS=(g++-mingw-w64-x86-64-posix dpkg-dev googletest wixl)
WINDOWS_TEST_DEBS=(wine64 msitools)
# Debian's wine64 package keeps its loader here (the wine package adds a
# launcher on PATH that the tests do not need).
WINE=/usr/lib/wine/wine64

# Fails unless FILE is a 64-bit little-endian ELF program for ARCH:
#   check_elf amd64|arm64 FILE
check_elf() {
  local machine
  case $1 in
    amd64) machine='3e 00' ;;
    arm64) machine='b7 00' ;;
    *) echo "unknown architecture $1 (amd64 or arm64)" >&2; return 1 ;;
  esac
  [ -f "$2" ] || { echo "no program at $2" >&2; return 1; }
  [ "$(od -An -tx1 -N6 "$2" | xargs)" = '7f 45 4c 46 02 01' ] || { echo "$2 is not a 64-bit little-endian ELF program" >&2; return 1; }
  [ "$(od -An -tx1 -j18 -N2 "$2" | xargs)" = "$machine" ] || { echo "$2 is not a program for $1" >&2; return 1; }
}

# Strips a Linux program for a package as Debian strips programs, with the
# strip of its architecture when the machine has one:
#   strip_program amd64|arm64 FILE
strip_program() {
  local triplet strip=''
  case $1 in
    amd64) triplet=x86_64-linux-gnu ;;
    arm64) triplet=aarch64-linux-gnu ;;
  esac
  if command -v "$triplet-strip" >/dev/null; then
    strip=$triplet-strip
  elif [ "$(dpkg --print-architecture)" = "$1" ] && command -v strip >/dev/null; then
    strip='strip'
  fi
  if [ -n "$strip" ]; then
    "$strip" --remove-section=.comment --remove-section=.note "$2"
  else
    echo "no $triplet-strip here (Debian package binutils-$triplet): $2 stays as it is" >&2
  fi
}

# The licenses of what the static program links, as Debian states them: the
# C library, the C++ runtime, Asio, OpenSSL and zlib from the installed
# packages; libcurl, nghttp2 and c-ares from the source packages the program's
# libraries were built from (scripts/linux-deps, which prints LIBRARIES).
#   copy_licenses FOLDER LIBRARIES
copy_licenses() {
  local folder=$1 libraries=$2 package
  mkdir -p "$folder"
  for package in libc6 gcc-12-base libasio-dev libssl3 zlib1g; do
    cp "/usr/share/doc/$package/copyright" "$folder/$package.copyright"
  done
  cp "$libraries"/share/licenses/*.copyright "$folder/"
  cp /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 "$folder/"
}

# Where built things that outlive a build folder are kept (the libraries built
# from Debian's sources, Wine's prefix).
QV_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-connector

# Configures and builds one build folder: configure_build DIR [cmake options...]
# CMake's cache keeps what it found in a folder of built libraries named
# before (-DQV_...=FOLDER, from scripts/*-deps): when such an option names
# another folder than the cache holds, or the cache holds none, the build
# folder's cache starts anew.
configure_build() {
  local dir=$1; shift
  local cache=$ROOT/$dir/CMakeCache.txt opt name
  for opt in "$@"; do
    case $opt in
      -DQV_*="$QV_CACHE"/*)
        name=${opt#-D}
        name=${name%%=*}
        if [ -f "$cache" ] && [ "$(sed -n "s/^$name:[A-Z]*=//p" "$cache")" != "${opt#*=}" ]; then
          echo "configuring $dir anew for the libraries in ${opt#*=}" >&2
          rm "$cache"
        fi
        ;;
    esac
  done
  cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >&2
  cmake --build "$ROOT/$dir" -j "$JOBS" >&2
}

# ---- Libraries built from Debian's source packages (scripts/linux-deps,
# scripts/windows-deps)

# The options that leave in libcurl only what the program speaks: HTTP/1.x and
# HTTP/2 (nghttp2), TLS, gzip (zlib), http, https and socks proxies with Basic
# credentials, IPv6, names resolved on helper threads (curl's default); no
# other protocol, no LDAP, SSH, IDN, public suffix list, brotli, zstd, NTLM or
# GSS-API, and no curl program, manual or tests. Nor what the program never
# asks of curl: cookies, forms (MIME), .netrc, HSTS, Alt-Svc, DNS over HTTPS,
# Digest and other hashed logins, the option list, and the store of answer
# fields (CURL_DISABLE_HEADERS_API, a compiler flag set by each deps script):
# every transfer carries less state, and a held request costs less memory.
CURL_OPTIONS=(-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_NTLM=ON -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF
  -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_GETOPTIONS=ON)
# nghttp2's library alone, static.
NGHTTP2_OPTIONS=(-DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF)

# Lets apt install packages of another architecture (multiarch):
#   ensure_foreign_arch ARCH
ensure_foreign_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  as_root dpkg --add-architecture "$1"
  as_root apt-get update -qq >&2
}

# apt-get source needs a deb-src entry; add one for the suite this machine
# runs, from the main archive (point releases carry the security fixes too).
ensure_deb_src() {
  apt-get source --print-uris -qq curl >/dev/null 2>&1 && return 0
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "adding a deb-src entry for $suite" >&2
  as_root tee /etc/apt/sources.list.d/quorvel-connector-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root apt-get update -qq >&2
}

# Configures, builds and installs a CMake project into $PREFIX, in release
# mode:  cmake_install SRC BUILD [cmake options...]
cmake_install() {
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
}

# Builds libraries from Debian's source packages once, into a folder of the
# cache, and prints that folder:  build_from_sources NAME WHAT
# The caller defines SOURCES (the source packages to fetch), recipe_inputs
# (prints what else the result depends on: compiler and library versions,
# files read) and build_all WORK, which finds the sources unpacked in WORK and
# installs into $PREFIX. The folder is named after the source versions (a
# security update of a source package builds anew), recipe_inputs, the calling
# script and the recipe shared here; concurrent callers wait for one build.
build_from_sources() {
  local cache=$QV_CACHE/$1 key
  DEPS_WHAT=$2
  ensure_deb_src
  key=$({
    apt-get source --print-uris -qq "${SOURCES[@]}" | grep '\.dsc'
    recipe_inputs
    cat "$0"
    printf '%s\n' "${CURL_OPTIONS[@]}" "${NGHTTP2_OPTIONS[@]}"
    declare -f cmake_install build_from_sources
  } | sha256sum | cut -c1-16)
  PREFIX=$cache/$key
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -e "$PREFIX/.complete" ]; then
    echo "building $DEPS_WHAT into $PREFIX (a few minutes, once)" >&2
    rm -rf "$PREFIX"
    mkdir -p "$PREFIX"
    DEPS_WORK=$(mktemp -d "$cache/.work.XXXXXX")
    trap 'status=$?; rm -rf "$DEPS_WORK"; [ $status -eq 0 ] || {
      tail -n 40 "$PREFIX.log"; echo "building $DEPS_WHAT failed; full log: $PREFIX.log"; } >&2' EXIT
    {
      (cd "$DEPS_WORK" && apt-get source -qq "${SOURCES[@]}")
      build_all "$DEPS_WORK"
    } >"$PREFIX.log" 2>&1
    touch "$PREFIX/.complete"
  fi
  echo "$PREFIX"
}
