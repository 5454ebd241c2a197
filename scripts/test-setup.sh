#!/usr/bin/env bash
# Follows the set-up in the orders a new user may take and checks that each
# ends well: a first build before help2man is installed, `cmake --install`
# after it, the Debian package after help2man comes, packaging without
# dpkg-shlibdeps or file, and a configure without FFTW. A tool is taken away
# by laying an empty file over it in a mount namespace of the check's own,
# so the machine keeps it; that needs root.
#   scripts/test-setup.sh [BUILD_FOLDER]   (default: build-setup)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-setup}
jobs=${VELORIN_JOBS:-$(nproc)}
if ! unshare -m true 2>/dev/null; then
  echo "== SKIPPED: the set-up checks need root to hide tools (unshare -m) =="
  exit 0
fi
fail() { echo "test-setup: FAILED: $*" >&2; exit 1; }
# Runs a command with the named programs hidden.
without() {
  local hidden=$1
  shift
  unshare -m bash -c 'for p in $1; do mount --bind /dev/null "$(command -v "$p")"; done; shift; "$@"' _ "$hidden" "$@"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quick=(-DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=OFF -DVELORIN_BUILD_BENCHMARKS=OFF)

echo "== a first build without help2man, then cmake --install =="
rm -rf "$build"
without help2man cmake -S . -B "$build" "${quick[@]}" >"$work/configure.log"
grep -q "manual pages are left out" "$work/configure.log" || fail "no word that the manual pages are left out"
cmake --build "$build" --parallel "$jobs" >/dev/null
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/velorin-cli" ] || fail "cmake --install put no velorin-cli in place"

echo "== the package refuses to be made without the manual pages =="
if (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
  fail "cpack made a package without manual pages"
fi
grep -q "manual pages .* are missing" "$work/cpack.log" || fail "cpack did not say the manual pages are missing"

echo "== with help2man, the next configure writes them =="
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null
for tool in dpkg-shlibdeps file; do
  echo "== the package refuses to be made without $tool =="
  if (cd "$build" && without "$tool" cpack -G DEB) >"$work/cpack.log" 2>&1; then
    fail "cpack made a package without $tool"
  fi
  grep -q "scripts/install-deps.sh package" "$work/cpack.log" || fail "cpack did not name the command that installs $tool"
done
rm -f "$build"/velorin_*.deb
(cd "$build" && cpack -G DEB) >/dev/null
dpkg-deb --contents "$build"/velorin_*.deb >"$work/contents"
grep -q 'man1/velorin-cli.1.gz' "$work/contents" || fail "the package has no manual page"
dpkg-deb --field "$build"/velorin_*.deb Depends | grep -q libc6 || fail "the package declares no dependencies"
lintian --fail-on error,warning "$build"/velorin_*.deb

echo "== a configure without FFTW leaves out the tests that need it =="
mkdir -p "$work/pkgconfig"
for pc in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  for file in "$pc"/*.pc; do
    [ -e "$file" ] && [[ $(basename "$file") != fftw3* ]] && ln -sf "$file" "$work/pkgconfig/"
  done
done
PKG_CONFIG_LIBDIR=$work/pkgconfig cmake -S . -B "$work/without-fftw" >"$work/configure.log" 2>&1 ||
  fail "cmake failed without FFTW: $(tail -n 5 "$work/configure.log")"
grep -q "libfftw3-dev" "$work/configure.log" || fail "no word of libfftw3-dev when FFTW is missing"
echo "== the set-up checks passed =="
