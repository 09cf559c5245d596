#!/usr/bin/env bash
# Builds the third-party libraries that Debian does not ship for mingw-w64 from
# Debian's own source packages, with the project's cross toolchain, as static
# libraries. Each lands in its own prefix under the user's cache folder, keyed
# by the source package's version, so later runs and CI reuse it:
#
#   ${XDG_CACHE_HOME:-~/.cache}/brellowmint/mingw64/<package>-<version>/
#
# Prints the prefixes, one a line, on standard output (everything else goes
# to standard error). zlib comes from Debian's libz-mingw-w64-dev.
#
# Only what the program links is built: each package's library, not its tools,
# tests or documentation. The packages build side by side, each with all the
# machine's cores (BM_JOBS), so a cold cache costs what the largest (ICU's
# common library) takes.
set -euo pipefail
host=x86_64-w64-mingw32
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${BM_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brellowmint/mingw64}
jobs=${BM_JOBS:-$(nproc)}
# The posix-threads compilers, as for the program (std::mutex and std::thread).
export CC=$host-gcc-posix CXX=$host-g++-posix
mkdir -p "$cache"
# One run at a time per cache: a second waits, then finds the first's work done.
exec 9>"$cache/.lock"
flock 9
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# `apt-get source` needs a deb-src entry; add Debian's own once.
ensure_deb_src() {
  if apt-cache showsrc libsodium >/dev/null 2>&1 && [ -n "$(apt-cache showsrc libsodium 2>/dev/null)" ]; then
    return
  fi
  . /etc/os-release
  $sudo_cmd tee /etc/apt/sources.list.d/brellowmint-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME} ${VERSION_CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo_cmd apt-get update -qq >&2
}

src_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

# fetch PACKAGE WORKDIR: unpacks the source package into WORKDIR/src.
fetch() {
  local pkg=$1 work=$2
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq --only-source "$pkg" >&2)
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  mv "$dir" "$work/src"
}

autotools_configure() {  # SRC PREFIX CONFIGURE-ARGS...
  local src=$1 prefix=$2; shift 2
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >&2)
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
     CFLAGS="-O2" CXXFLAGS="-O2" "$@" >&2)
}
in_src() { (cd "$1" && shift && make -j"$jobs" "$@" >&2); }  # SRC MAKE-ARGS...

cmake_build() {  # SRC PREFIX CMAKE-ARGS...
  local src=$1 prefix=$2; shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$src/_build" -j"$jobs" >&2
  cmake --install "$src/_build" >&2
}

build_libsodium() {
  autotools_configure "$1" "$2" --disable-pie && in_src "$1" -C src/libsodium install
}
build_pcre2() {
  # The 8-bit library and its header; not pcre2grep, pcre2test or the POSIX layer.
  autotools_configure "$1" "$2" --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --enable-unicode \
    CPPFLAGS=-DPCRE2_STATIC &&
    in_src "$1" libpcre2-8.la && in_src "$1" install-libLTLIBRARIES install-nodist_includeHEADERS lib_LTLIBRARIES=libpcre2-8.la
}
build_libidn2() {
  # The library on its bundled Unicode tables and portability layer; not the idn2 tool.
  autotools_configure "$1" "$2" --with-included-unistring --disable-nls --disable-doc --without-libiconv-prefix &&
    in_src "$1" -C gl && in_src "$1" -C unistring && in_src "$1" -C lib install
}
# The decoder's two static libraries and the headers; no tool, no DLLs.
build_brotli() {
  local src=$1 prefix=$2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBROTLI_DISABLE_TESTS=ON >&2
  cmake --build "$src/_build" -j"$jobs" --target brotlidec-static brotlicommon-static >&2
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r "$src/c/include/brotli" "$prefix/include/"
  cp "$src/_build/libbrotlidec-static.a" "$src/_build/libbrotlicommon-static.a" "$prefix/lib/"
}
build_libzip() {
  cmake_build "$1" "$2" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}
# ICU: only the common library is needed (character properties), and its
# property tables are compiled in, so the stub data library stands for the
# data. A cross configure wants the build machine's configuration beside it
# (icucross.mk); nothing else of that needs building.
build_icu() {
  local src=$1/source prefix=$2
  (mkdir -p "$1/native" && cd "$1/native" && CC=gcc CXX=g++ "$src/configure" --disable-tests --disable-samples >&2 &&
   make config/icucross.mk config/icucross.inc >&2)
  (mkdir -p "$1/cross" && cd "$1/cross" && "$src/configure" --host=$host --prefix="$prefix" \
     --with-cross-build="$1/native" --disable-shared --enable-static --disable-tools --disable-tests \
     --disable-samples --disable-extras --disable-icuio --disable-layoutex \
     CXXFLAGS="-O2" CFLAGS="-O2" >&2 &&
   mkdir -p lib && make -j"$jobs" -C stubdata >&2 && make -j"$jobs" -C common >&2)
  mkdir -p "$prefix/include/unicode" "$prefix/lib"
  cp "$src"/common/unicode/*.h "$prefix/include/unicode/"
  find "$1/cross/lib" "$1/cross/stubdata" -name '*.a' -exec cp {} "$prefix/lib/" \;
}

# build_one PACKAGE PREFIX: fetches and builds one package into PREFIX.
build_one() {
  local pkg=$1 prefix=$2 work="$cache/.work-$1" start=$SECONDS
  fetch "$pkg" "$work"
  rm -rf "$prefix"
  "build_$pkg" "$work/src" "$prefix"
  touch "$prefix/.done"
  rm -rf "$work"
  echo "built $pkg in $((SECONDS - start)) s" >&2
}

ensure_deb_src
# The packages build side by side: most of a cold build is configure
# scripts, which use one core each.
prefixes=() pids=() names=()
for pkg in ${BM_WIN_DEPS:-libsodium pcre2 brotli libidn2 libzip icu}; do
  version=$(src_version "$pkg")
  [ -n "$version" ] || { echo "no source package $pkg" >&2; exit 1; }
  prefix="$cache/$pkg-${version//[:~]/_}"
  prefixes+=("$prefix")
  if [ ! -f "$prefix/.done" ]; then
    echo "building $pkg $version for $host (cached in $prefix)" >&2
    build_one "$pkg" "$prefix" >"$cache/.log-$pkg" 2>&1 &
    pids+=($!) names+=("$pkg")
  fi
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    tail -n 1 "$cache/.log-${names[$i]}" >&2
  else
    tail -n 40 "$cache/.log-${names[$i]}" >&2
    echo "building ${names[$i]} FAILED (log: $cache/.log-${names[$i]})" >&2
    status=1
  fi
done
((status == 0)) || exit 1
printf '%s\n' "${prefixes[@]}"
