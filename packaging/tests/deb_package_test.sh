#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user makes it: the README's "scripts/package" run
# as written in a copy of the tree (a folder of its own), then the package's
# control data, contents, manual pages, copyright and software-centre entry
# checked; lintian's remarks are printed when lintian is installed, and a
# program without manual page fails the test.  The package is then
# installed (as root with dpkg into a root of the test's own, whose dpkg
# database is a copy of the system's, so that its dependencies are checked;
# otherwise unpacked with dpkg-deb -x), and from the installed copy tvmsim,
# "tvmrun --check" on every installed example, "tvmhistory status" and
# every manual page (man -l) are run; then it is purged, leaving nothing.
#
#   deb_package_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null \
  || { echo "no dpkg-deb/dpkg-shlibdeps: skipped"; exit 77; }
. "$(dirname "$0")/source_copy.sh"

work=$(mktemp -d /tmp/tvm-deb.XXXXXX)
chmod 755 "$work"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The README's command, as written, in a copy of the tree.
grep -qx "    scripts/package  *#.*" "$source_dir/README.md" \
  || fail "the README gives no 'scripts/package' command block line"
source_copy "$source_dir" "$work/src" || fail "copying the source tree"
# A test holds one core's slots: two compile jobs unless JOBS says otherwise.
(cd "$work/src" && JOBS=${JOBS:-2} scripts/package) > "$work/package.log" 2>&1 \
  || { tail -40 "$work/package.log"; fail "scripts/package"; }
debs=("$work"/src/build-deb/tvmstation_*.deb)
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
# The systemd user units of the tree, where systemd looks for a package's.
for unit in "$source_dir"/packaging/systemd/*.service "$source_dir"/packaging/systemd/*.timer; do
  [ -f "$unit" ] || continue
  grep -q "^-rw-r--r-- ./usr/lib/systemd/user/$(basename "$unit")\$" "$work/contents" \
    || fail "the package lacks the user unit $(basename "$unit")"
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

# ---- installed: run from the installed copy, then purged --------------------
root=$work/root
if [ "$(id -u)" -eq 0 ] && command -v dpkg > /dev/null; then
  # dpkg into a root of the test's own.  Its database starts as a copy of
  # the system's, so the package's dependencies are checked against what is
  # installed; the maintainer scripts run outside a chroot (the root holds
  # no shell), with DPKG_ROOT naming it.
  admin=$root/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  cp /var/lib/dpkg/status "$admin/status"
  touch "$admin/available"
  dpkg_root=(dpkg --root="$root" --force-script-chrootless --log=/dev/null)
  "${dpkg_root[@]}" -i "$deb" > "$work/dpkg-install.log" 2>&1 \
    || { cat "$work/dpkg-install.log"; fail "dpkg -i"; }
  grep -q "usermod -aG dialout" "$work/dpkg-install.log" || fail "the installation does not name the group dialout"
  "${dpkg_root[@]}" -s tvmstation | grep -qx "Status: install ok installed" || fail "not installed"
  installed_by=dpkg
else
  echo "not root: the package is unpacked with dpkg-deb -x, not installed"
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
  installed_by=dpkg-deb
fi
usr=$root/usr

# A user of the installed copy: an empty home, no session folder.
export HOME=$work/home
mkdir -m 0700 "$HOME"
unset XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME TVM_HISTORY_DB TVM_PARAM_DIR
export TVM_PORTS=$work/ports
mkdir -m 0700 "$TVM_PORTS"

# tvmsim, as the README starts it: lists its commands, ends on "quit".
printf 'help\nquit\n' | timeout 20 "$usr/bin/tvmsim" > "$work/tvmsim.out" 2>&1 \
  || { cat "$work/tvmsim.out"; fail "tvmsim"; }
grep -q "COM7 at $TVM_PORTS/COM7" "$work/tvmsim.out" || { cat "$work/tvmsim.out"; fail "tvmsim named no COM7"; }
grep -q "^  quit" "$work/tvmsim.out" || fail "tvmsim's help"

# Every installed procedure file is fit to run.
examples=("$usr"/share/doc/tvmstation/examples/*.ini)
[ -f "${examples[0]}" ] || fail "no examples installed"
for f in "${examples[@]}"; do
  "$usr/bin/tvmrun" --check "$f" > "$work/check.out" 2>&1 \
    || { cat "$work/check.out"; fail "tvmrun --check $f"; }
  grep -q "fit to run" "$work/check.out" || fail "tvmrun --check $f said: $(cat "$work/check.out")"
done

# tvmhistory status on the user's history (made here: nothing is stored
# without a run), as a station's user types it.
mkdir -p "$HOME/.local/share/tvm"
: > "$HOME/.local/share/tvm/history.sqlite3"
"$usr/bin/tvmhistory" upgrade > /dev/null || fail "tvmhistory upgrade"
"$usr/bin/tvmhistory" status > "$work/status.out" 2>&1 || { cat "$work/status.out"; fail "tvmhistory status"; }
grep -q "0 runs, 0 waiting to be sent" "$work/status.out" || fail "tvmhistory status said: $(cat "$work/status.out")"

# Every manual page shows, without a warning from the formatter.
pages=("$usr"/share/man/man1/*.1.gz)
[ ${#pages[@]} -ge 6 ] || fail "only ${#pages[@]} manual pages installed"
for page in "${pages[@]}"; do
  MANWIDTH=80 man --warnings -l "$page" > "$work/page.txt" 2> "$work/page.err" || fail "man -l $page"
  [ -s "$work/page.err" ] && { cat "$work/page.err"; fail "man -l $page: warnings"; }
  name=$(basename "$page" .1.gz)
  grep -q "^NAME" "$work/page.txt" && grep -q "^ *$name - " "$work/page.txt" || fail "man -l $page: no NAME line for $name"
done

# Purged: nothing of it stays.
if [ "$installed_by" = dpkg ]; then
  "${dpkg_root[@]}" --purge tvmstation > "$work/dpkg-purge.log" 2>&1 \
    || { cat "$work/dpkg-purge.log"; fail "dpkg --purge"; }
  left=$(find "$usr" \( -type f -o -type l \) 2>/dev/null)
  [ -z "$left" ] || fail "left after the purge: $left"
  "${dpkg_root[@]}" -s tvmstation > /dev/null 2>&1 && fail "still known to dpkg after the purge"
fi
echo "installed with $installed_by, ran tvmsim, tvmrun --check on ${#examples[@]} examples," \
     "tvmhistory status and ${#pages[@]} manual pages, purged"
exit 0
