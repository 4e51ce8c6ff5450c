#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# An installed copy works from wherever its prefix lies and writes nothing
# into it.  Installs the build into a temporary prefix, moves the prefix,
# then from the moved copy: tvmsim on a pseudo-terminal, tvmmon connecting
# to it, tvmstation (offscreen) connecting and ending on SIGTERM with the
# calibrator out of PC mode.  As root it also plays an operator outside
# dialout, a HOME that cannot be written and a read-only prefix (as nobody).
#
#   installed_copy_test.sh BUILD_DIR CMAKE
set -uo pipefail
build=$1
cmake=$2

work=$(mktemp -d /tmp/tvm-installed.XXXXXX)
chmod 755 "$work"
sim_pid=""
station_pid=""
cleanup() {
  [ -n "$station_pid" ] && kill -KILL "$station_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done >&2
  exit 1
}
wait_for() {   # wait_for SECONDS COMMAND...
  local n=$(( $1 * 10 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# A command as nobody (root only): no dialout, no tty group, no HOME of its own.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
can_drop=0
[ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null && can_drop=1

# ---- install, move, check that nothing names the first place ----------------
"$cmake" --install "$build" --prefix "$work/staged" > "$work/install.out" 2>&1 || fail "cmake --install"
mv "$work/staged" "$work/moved"
prefix=$work/moved
for f in "$prefix"/bin/* "$prefix"/lib/tvm/*; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -q -e "$build" -e "$work"; then
    fail "$f: run path names the build folder or the prefix"
  fi
done
if grep -rla -e "$work/staged" "$prefix" > "$work/named.out"; then fail "files name the first prefix"; fi
for p in tvmstation tvmsim tvmmon tvmdiag tvmhistory tvmrun; do
  [ -x "$prefix/bin/$p" ] || { [ "$p" = tvmstation ] || [ "$p" = tvmhistory ] || fail "no bin/$p"; continue; }
  ldd "$prefix/bin/$p" > "$work/ldd.out" 2>&1
  grep -q "not found" "$work/ldd.out" && fail "bin/$p: a library is not found"
  grep -q "$prefix/bin/../lib/tvm/libtvmplatform.so" "$work/ldd.out" || fail "bin/$p: libtvmplatform.so not from lib/tvm"
done
[ -d "$prefix/share/tvm/template_xml" ] || fail "no templates in share/tvm"
for u in tvmhistory-send.service tvmhistory-send.timer; do
  [ -f "$prefix/lib/systemd/user/$u" ] || fail "no lib/systemd/user/$u"
done

find "$prefix" -printf '%M %s %T@ %p\n' | sort > "$work/before.list"

# ---- an operator's session: an empty HOME, a runtime folder, a port folder --
home=$work/home
mkdir -m 0755 "$home" "$work/run" "$work/ports"
chmod 0700 "$work/run"
export HOME=$home XDG_RUNTIME_DIR=$work/run TVM_PORTS=$work/ports
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DOCUMENTS_DIR XDG_CACHE_HOME TVM_TRACE
export TVM_NO_SHOW=1
cd "$home"

mkfifo "$work/sim.in"
"$prefix/bin/tvmsim" --com 7 --ports "$TVM_PORTS" < "$work/sim.in" > "$work/sim.out" 2>&1 &
sim_pid=$!
exec 3> "$work/sim.in"
wait_for 5 test -e "$TVM_PORTS/COM7" || fail "tvmsim made no COM7"

# The simulator's status line: "... PC on ..." or "... PC off ...".
sim_says() {
  echo status >&3
  sleep 0.2
  grep -a "PC " "$work/sim.out" | tail -1 | grep -q -- "$1"
}

"$prefix/bin/tvmmon" 3 > "$work/mon.out" 2>&1 || fail "tvmmon ended with status $?"
grep -q "^connected COM7" "$work/mon.out" || fail "tvmmon did not connect"

if [ $can_drop -eq 1 ]; then
  # Not in dialout (nor tty): the device cannot be opened, and it says why.
  "${as_nobody[@]}" env HOME="$home" "$prefix/bin/tvmmon" 1 > "$work/denied.out" 2>&1
  grep -q "permission denied.*group 'dialout'" "$work/denied.out" || fail "no word on dialout"
  grep -q "^connected" "$work/denied.out" && fail "connected without permission"
fi

if [ -x "$prefix/bin/tvmstation" ]; then
  export QT_QPA_PLATFORM=offscreen
  "$prefix/bin/tvmstation" > "$work/station.out" 2>&1 &
  station_pid=$!
  wait_for 30 sim_says "PC on" || fail "tvmstation did not connect"
  kill -TERM "$station_pid"
  wait "$station_pid"; rc=$?
  station_pid=""
  [ $rc -eq 0 ] || fail "tvmstation ended with status $rc on SIGTERM"
  wait_for 3 sim_says "PC off" || fail "the calibrator was left in PC mode"
  # The parameters went to the user's folder, created on first start.
  [ -s "$home/.config/tvm/Test.dev" ] || fail "no Test.dev in ~/.config/tvm"
  [ -f "$home/.config/tvm/mp.ini" ] || fail "no mp.ini in ~/.config/tvm"
  grep -q "tvmstation: cannot" "$work/station.out" && fail "tvmstation could not save"

  if [ $can_drop -eq 1 ]; then
    # A HOME that cannot be written: said with the folder, no crash.
    mkdir -m 0755 "$work/rohome"
    "${as_nobody[@]}" env HOME="$work/rohome" XDG_RUNTIME_DIR= TVM_PORTS="$work/noports" \
      "$prefix/bin/tvmstation" > "$work/rohome.out" 2>&1 &
    station_pid=$!
    wait_for 10 grep -q "cannot create the folder $work/rohome/.config/tvm" "$work/rohome.out" \
      || fail "no word on the folder that cannot be made"
    kill -TERM "$station_pid"
    wait "$station_pid"; rc=$?
    station_pid=""
    [ $rc -eq 0 ] || fail "tvmstation with a read-only HOME ended with status $rc"
  fi
fi

find "$prefix" -printf '%M %s %T@ %p\n' | sort > "$work/after.list"
diff "$work/before.list" "$work/after.list" > "$work/prefix-diff.out" || fail "files written inside the prefix"

if [ $can_drop -eq 1 ] && ! "${as_nobody[@]}" test -r "$build/cmake_install.cmake"; then
  echo "skipped: the build folder is closed to other users; the read-only prefix is not tried"
elif [ $can_drop -eq 1 ]; then
  # A prefix that cannot be written: cmake names the folder.
  mkdir -m 0755 "$work/ro"
  "${as_nobody[@]}" "$cmake" --install "$build" --prefix "$work/ro" > "$work/ro.out" 2>&1 && fail "installed into a read-only prefix"
  grep -q "$work/ro" "$work/ro.out" || fail "the read-only prefix is not named"
fi
echo "installed copy: ok"
