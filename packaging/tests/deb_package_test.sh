#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: built with cpack from the build folder into a
# temporary folder, then its control data, contents, manual pages, copyright
# and software-centre entry checked; lintian's remarks are printed when
# lintian is installed, and a program without manual page fails the test.
#
#   deb_package_test.sh BUILD_DIR CPACK
set -uo pipefail
build=$1
cpack=$2
command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null \
  || { echo "no dpkg-deb/dpkg-shlibdeps: skipped"; exit 77; }

work=$(mktemp -d /tmp/tvm-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/tvmstation_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single tvmstation_*.deb"
deb=${debs[0]}

dpkg-deb --info "$deb" > "$work/info" || fail "dpkg-deb --info"
# "mode path" a line (paths may hold spaces: the templates' names).
dpkg-deb --contents "$deb" | sed -E 's/^([^ ]+) +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +/\1 /' > "$work/contents" || fail "dpkg-deb --contents"
field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = tvmstation ] || fail "package name"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"
depends=$(field Depends)
# From dpkg-shlibdeps: the C++ runtime, Qt, libzip, SQLite; and the font.
for dep in libc6 libstdc++6 libqt6widgets6 libqt6charts6 libzip4 libsqlite3-0 libpugixml1v5 fonts-liberation2; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep: $depends"
done
# The long description is there (a line after the summary).
dpkg-deb --field "$deb" Description | sed -n 2p | grep -q . || fail "no long description"
grep -q "dialout" "$work/info" || fail "the description does not name dialout"

# Files: programs, private libraries, data, desktop entry, icon, docs.
for path in ./usr/bin/tvmstation ./usr/bin/tvmsim ./usr/bin/tvmmon ./usr/bin/tvmdiag ./usr/bin/tvmhistory ./usr/bin/tvmrun \
            ./usr/lib/tvm/libtvm.so ./usr/lib/tvm/libtvmplatform.so ./usr/lib/tvm/libtvmsim.so \
            ./usr/lib/tvm/libxlreport.so ./usr/lib/tvm/libtvmhistory.so \
            ./usr/share/applications/tvmstation.desktop \
            ./usr/share/icons/hicolor/scalable/apps/tvmstation.svg \
            ./usr/share/doc/tvmstation/README.md ./usr/share/doc/tvmstation/copyright \
            ./usr/share/doc/tvmstation/hart-tables-SOURCES.md \
            ./usr/share/metainfo/org.example.tvmstation.metainfo.xml; do
  grep -q "^-rw[-x]r-[-x]r-[-x] $path\$" "$work/contents" || fail "missing or wrong mode: $path"
done
# A manual page for every program in bin.
for prog in $(grep -E "^-rwxr-xr-x ./usr/bin/" "$work/contents" | sed 's|.*/||'); do
  grep -q "^-rw-r--r-- ./usr/share/man/man1/$prog.1.gz\$" "$work/contents" || fail "no manual page for $prog"
done
grep -q "^-rw-r--r-- ./usr/share/tvm/template_xml/.*\.xlsx\$" "$work/contents" || fail "no templates"
grep -q "^-rw-r--r-- ./usr/share/tvm/xls_template/.*\.xlsx\$" "$work/contents" || fail "no archive template"
# Nothing outside /usr, no udev rule, no test or build files.
grep -v -e " ./\$" -e " ./usr/" "$work/contents" && fail "files outside /usr"
grep -e "udev" -e "_test" -e "CMake" "$work/contents" && fail "files that do not belong"
# The maintainer script only talks: the copyright names the data licences.
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./postinst | grep -q "usermod -aG dialout" || fail "postinst"
dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/share/doc/tvmstation/copyright \
  > "$work/copyright" || fail "no copyright file"
grep -q "^License: GPL-3.0-or-later" "$work/copyright" || fail "copyright without the project's licence"
grep -q "^License: BSD-3-Clause" "$work/copyright" || fail "copyright without the data licences"
# The software-centre entry validates (no network: the URLs are not fetched).
if command -v appstreamcli > /dev/null; then
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/share/metainfo/org.example.tvmstation.metainfo.xml \
    > "$work/org.example.tvmstation.metainfo.xml" || fail "no metainfo"
  appstreamcli validate --no-net "$work/org.example.tvmstation.metainfo.xml" || fail "metainfo does not validate"
else
  echo "no appstreamcli: the metainfo is not validated"
fi

echo "$(basename "$deb"): Installed-Size $(field Installed-Size) KiB; Depends: $depends"
if command -v lintian > /dev/null; then
  echo "lintian remarks:"
  lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1
  sed 's/^/  /' "$work/lintian"
  grep -q "no-manual-page" "$work/lintian" && fail "lintian: a program without manual page"
fi
exit 0
