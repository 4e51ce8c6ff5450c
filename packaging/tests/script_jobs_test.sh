#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The compile jobs of scripts/test-all, scripts/package and
# scripts/run-station: a bad JOBS is refused with a message and status 2
# before anything is built; without JOBS, the processors this process may
# use (taskset), at most one a 2 GiB of memory.  The scripts run in a copy
# of the tree, bounded in time: one that took the bad JOBS would start
# building there, not here, and be stopped.
#
#   script_jobs_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
. "$(dirname "$0")/source_copy.sh"
work=$(mktemp -d /tmp/tvm-jobs.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source_copy "$source_dir" "$work/src" || fail "copying the source tree"
cd "$work/src"

for script in test-all package run-station; do
  for jobs in 0 00 abc -3 1.5 " 2" 2x 1025 99999999999999999999; do
    rc=0
    JOBS=$jobs timeout 20 "scripts/$script" > "$work/out" 2> "$work/err" < /dev/null || rc=$?
    [ $rc -eq 2 ] || fail "$script with JOBS='$jobs': status $rc, not 2 ($(head -3 "$work/out" "$work/err"))"
    grep -qF "$script: JOBS must be a whole number of compile jobs from 1 to 1024, not '$jobs'" "$work/err" \
      || fail "$script with JOBS='$jobs' said: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$script with JOBS='$jobs' went on: $(head -3 "$work/out")"
    ls -d build* > /dev/null 2>&1 && fail "$script with JOBS='$jobs' made a build folder"
  done
done

. scripts/lib/build.sh
jobs_with() { (export JOBS=$1; shift; "$@" bash -c '. scripts/lib/build.sh; tvm_jobs t; echo "$TVM_JOBS"'); }
# Given, it is taken as it is (leading zeros are decimal, not octal).
[ "$(jobs_with 3 env)" = 3 ] || fail "JOBS=3"
[ "$(jobs_with 08 env)" = 8 ] || fail "JOBS=08"
# Not given (or empty): the processors this process may use.
if command -v taskset > /dev/null && taskset -c 0 true 2> /dev/null; then
  [ "$(jobs_with "" taskset -c 0)" = 1 ] || fail "one processor allowed: $(jobs_with "" taskset -c 0) jobs"
  if taskset -c 0,1 true 2> /dev/null && [ "$(tvm_jobs_for 2 "$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)")" = 2 ]; then
    [ "$(jobs_with "" taskset -c 0,1)" = 2 ] || fail "two processors allowed: $(jobs_with "" taskset -c 0,1) jobs"
  fi
fi
# The memory bound: 2 GiB a job, never fewer than one, unknown memory: the cores.
while read -r cores mem_kib want; do
  got=$(tvm_jobs_for "$cores" "$mem_kib")
  [ "$got" = "$want" ] || fail "$cores cores, $mem_kib KiB: $got jobs, want $want"
done <<'CASES'
16 8388608 4
16 4194303 1
16 1048576 1
2 67108864 2
1 0 1
4 16777216 4
CASES
got=$(tvm_jobs_for 6 "")
[ "$got" = 6 ] || fail "unknown memory: $got jobs, want 6"
echo "bad JOBS refused by test-all, package and run-station; the rule holds"
