#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, unpacked into
# a temporary root (dpkg-deb -x, no installing into the machine), and its programs
# run from there, offscreen. Also what a packager checks: SONAMEs, RUNPATHs, the
# desktop entry, the icon, the AppStream metainfo, the manual page, and another
# build finding the installed module with find_package(Ordav).
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/*.deb)
# (Captured first: grep -q stops reading early, which pipefail would count as a fault.)
info=$(dpkg-deb -I "$deb")
grep -q "Depends:.*libqt6widgets6" <<<"$info" || fail "the package names no Qt dependency"
root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"

# Libraries: versioned names, found beside each other.
for lib in libordav libordav_runtime libordav_classlib librundel; do
  dynamic=$(readelf -d "$usr/lib/ordav/$lib.so")
  soname=$(sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$soname" = "$lib.so.0" ] || fail "$lib.so has SONAME '$soname'"
  grep -q 'RUNPATH.*\[\$ORIGIN\]' <<<"$dynamic" || fail "$lib.so RUNPATH"
done
host_dynamic=$(readelf -d "$usr/bin/ordav-host")
grep -q 'RUNPATH.*\[\$ORIGIN/../lib/ordav\]' <<<"$host_dynamic" || fail "ordav-host RUNPATH"
grep -q "$build" <<<"$host_dynamic" && fail "ordav-host names the build folder"

# What a desktop shows of it.
[ -f "$usr/share/applications/org.ordav.Ordav.desktop" ] || fail "no desktop entry"
for size in 16x16 32x32 48x48 256x256; do
  [ -f "$usr/share/icons/hicolor/$size/apps/ordav.png" ] || fail "no $size icon"
done
[ -f "$usr/share/icons/hicolor/scalable/apps/ordav.svg" ] || fail "no scalable icon"
appstreamcli validate --no-net "$usr/share/metainfo/org.ordav.Ordav.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "the metainfo does not validate"; }
grep -q 'fB\\-\\-tour' "$usr/share/man/man1/ordav-host.1" || fail "the manual page lacks --tour"

# The installed host, run from its prefix with nothing of the build in reach.
export HOME="$work/home" QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY LD_LIBRARY_PATH XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
version=$("$usr/bin/ordav-host" --version)
[[ "$version" == "ordav-host "* ]] || fail "--version said '$version'"
"$usr/bin/ordav-host" --tour "$work/tour" --trace "$work/trace.jsonl" >"$work/tour.log" 2>&1 ||
  { cat "$work/tour.log" >&2; fail "the installed host's tour failed"; }
[ "$(ls "$work"/tour/*.png | wc -l)" -eq 5 ] || fail "the tour saved $(ls "$work"/tour | wc -l) pictures"
grep -q '"event":"unload"' "$work/trace.jsonl" || fail "the module was not unloaded"

# libpq and its chain are mapped only when a PostgreSQL address is used: the store's
# library does not name it, its back end's library does, and without that library a
# PostgreSQL address is refused with the package to install.
grep -q 'NEEDED.*libpq' <<<"$(readelf -d "$usr/lib/ordav/libordav_security.so")" &&
  fail "libordav_security.so links libpq"
grep -q 'NEEDED.*libpq' <<<"$(readelf -d "$usr/lib/ordav/libordav_security_pg.so")" ||
  fail "libordav_security_pg.so does not link libpq"
mkdir -p "$work/nopg"
cp -a "$root/usr" "$work/nopg/"
rm "$work/nopg/usr/lib/ordav/"libordav_security_pg.so*
if "$work/nopg/usr/bin/ordav-admin" --store "host=/nonexistent dbname=none" app list \
  >"$work/nopg.log" 2>&1; then
  fail "a PostgreSQL address worked without the PostgreSQL back end"
fi
grep -q "ordav-postgresql" "$work/nopg.log" ||
  { cat "$work/nopg.log" >&2; fail "the missing back end's message names no package"; }

# Another build finds it.
cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$usr" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "find_package(Ordav) failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer did not build"; }
said=$(cd "$work" && "$work/consumer/consumer") || fail "the consumer failed"
[ "$said" = loaded ] || fail "the consumer did not load the module"
echo "package_test: $(basename "$deb") installs and runs"
