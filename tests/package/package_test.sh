#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from this build, unpacked into
# a temporary root (dpkg-deb -x, no installing into the machine), and their programs
# run from there, offscreen. Also what a packager checks: lintian with no error and no
# warning, the split into ordav, ordav-dev and ordav-postgresql, stripped binaries
# with their symbols in the .ddeb files, no maintainer scripts, SONAMEs, RUNPATHs,
# the desktop entry, the icon, the AppStream metainfo, the compressed manual pages
# and their sections, and another build finding the installed module with
# find_package(Ordav).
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
deb=$(ls "$work"/pkg/ordav_*.deb)
dev=$(ls "$work"/pkg/ordav-dev_*.deb)
pg=$(ls "$work"/pkg/ordav-postgresql_*.deb)
ls "$work"/pkg/ordav-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no ordav-dbgsym"

# lintian: no error, no warning. What it still says is information only, each left
# for a reason:
#   hardening-no-bindnow            -z now would resolve every symbol of the forty-odd
#                                   libraries at start, which the cold start cannot
#                                   afford; RELRO is on (the toolchain's default)
#   hardening-no-fortify-functions  the build's flags are the project's, not
#                                   dpkg-buildflags'; a packager adds them with CXXFLAGS
#   binary-has-unneeded-section     .comment: the compiler's name, a few bytes
#   package-contains-documentation-outside-usr-share-doc
#                                   the user's guide is read by the program (Ayuda),
#                                   so it may not go where dpkg may leave docs out
#   spelling-error-in-binary        words of tables and identifiers, not prose
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh installs it)"
lintian --no-cfg --display-level '>=warning' "$deb" "$dev" "$pg" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian failed"; }
if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian reports the lines above"; fi

# (Captured first: grep -q stops reading early, which pipefail would count as a fault.)
info=$(dpkg-deb -I "$deb")
grep -q "Depends:.*libqt6widgets6" <<<"$info" || fail "the package names no Qt dependency"
grep -q "Depends:.*libpq" <<<"$info" && fail "ordav depends on libpq; ordav-postgresql should"
grep -q "Depends:.*libpq5" <<<"$(dpkg-deb -I "$pg")" || fail "ordav-postgresql names no libpq"
grep -q "Depends: ordav (= " <<<"$(dpkg-deb -I "$dev")" || fail "ordav-dev does not depend on ordav"
for package in "$deb" "$dev" "$pg"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$package" | tar -t | grep -E 'postinst|postrm|preinst|prerm|triggers' || true)
  [ -z "$scripts" ] || fail "$(basename "$package") has maintainer scripts: $scripts"
done
root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
libdir=$(cd "$usr" && ls -d lib/*/ordav 2>/dev/null || echo lib/ordav)
[ -f "$usr/$libdir/libordav.so" ] || fail "no libordav.so in $libdir"

# What belongs to ordav-dev is not in ordav; the binaries are stripped.
[ ! -e "$usr/include" ] || fail "ordav ships headers"
[ ! -e "$usr/lib/cmake" ] || fail "ordav ships the CMake package"
for doc in copyright changelog.gz; do
  [ -f "$usr/share/doc/ordav/$doc" ] || fail "no /usr/share/doc/ordav/$doc"
done
head -1 "$usr/share/doc/ordav/copyright" | grep -q "copyright-format/1.0" || fail "copyright is not DEP-5"
for binary in "$usr/bin/ordav-host" "$usr/$libdir/libordav.so.0.1"; do
  readelf -S "$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
done
dpkg-deb -x "$dev" "$root"
[ -f "$usr/include/ordav/runtime/thread.h" ] || fail "ordav-dev lacks the runtime's headers"
[ -f "$usr/lib/cmake/Ordav/OrdavConfig.cmake" ] || fail "ordav-dev lacks the CMake package"

# Libraries: versioned names, found beside each other.
for lib in libordav libordav_runtime libordav_classlib librundel; do
  dynamic=$(readelf -d "$usr/$libdir/$lib.so")
  soname=$(sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$soname" = "$lib.so.0" ] || fail "$lib.so has SONAME '$soname'"
  grep -q 'RUNPATH.*\[\$ORIGIN\]' <<<"$dynamic" || fail "$lib.so RUNPATH"
done
host_dynamic=$(readelf -d "$usr/bin/ordav-host")
grep -q "RUNPATH.*\[\\\$ORIGIN/../$libdir\]" <<<"$host_dynamic" || fail "ordav-host RUNPATH"
grep -q "$build" <<<"$host_dynamic" && fail "ordav-host names the build folder"

# The manual pages, compressed: one for each program and each of ordav-admin's
# commands, with what --help does not say.
man="$usr/share/man/man1"
[ -z "$(ls "$man" | grep -v '\.1\.gz$')" ] || fail "uncompressed manual pages: $(ls "$man")"
page() { zcat "$man/$1.1.gz"; }
grep -q 'fB\\-\\-tour' <<<"$(page ordav-host)" || fail "the manual page lacks --tour"
grep -q 'OFFICE SET-UP' <<<"$(page ordav-host)" || fail "ordav-host(1) lacks the office set-up"
grep -q 'locked=address' <<<"$(page ordav-host)" || fail "ordav-host(1) shows no locked address"
commands=$("$usr/bin/ordav-admin" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NF>1 {print $1}')
[ -n "$commands" ] || fail "ordav-admin lists no commands"
for command in $commands; do
  [ -f "$man/ordav-admin-$command.1.gz" ] || fail "no manual page for ordav-admin $command"
  text=$(page "ordav-admin-$command")
  for section in FILES ENVIRONMENT EXAMPLES; do
    grep -q "^\.SH \"*$section" <<<"$text" || fail "ordav-admin-$command(1) has no $section"
  done
  grep -q '/ORDAV_HOME\|/root/' <<<"$text" && fail "ordav-admin-$command(1) names the builder's home"
done

# What a desktop shows of it.
[ -f "$usr/share/applications/org.ordav.Ordav.desktop" ] || fail "no desktop entry"
for size in 16x16 32x32 48x48 256x256; do
  [ -f "$usr/share/icons/hicolor/$size/apps/ordav.png" ] || fail "no $size icon"
done
[ -f "$usr/share/icons/hicolor/scalable/apps/ordav.svg" ] || fail "no scalable icon"
appstreamcli validate --no-net "$usr/share/metainfo/org.ordav.Ordav.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "the metainfo does not validate"; }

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
grep -q 'NEEDED.*libpq' <<<"$(readelf -d "$usr/$libdir/libordav_security.so")" &&
  fail "libordav_security.so links libpq"
mkdir -p "$work/nopg"
cp -a "$root/usr" "$work/nopg/"  # ordav without ordav-postgresql
dpkg-deb -x "$pg" "$root"
grep -q 'NEEDED.*libpq' <<<"$(readelf -d "$usr/$libdir/libordav_security_pg.so")" ||
  fail "libordav_security_pg.so does not link libpq"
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
