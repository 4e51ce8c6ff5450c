# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by scripts/test-all, scripts/package and scripts/run-station
# (sourced): how many compile jobs, and the compiler cache.

# tvm_jobs <program>: sets TVM_JOBS to JOBS when given (a whole number from 1
# to 1024; anything else is refused with status 2), else to the processors
# this process may use (nproc: taskset and the container's CPU set count),
# at most one a 2 GiB of the memory it may use (a C++ compile of the screens
# with debug information takes up to about 2 GiB), at least 1.
tvm_jobs() {
  local prog=$1
  if [ -n "${JOBS:-}" ]; then
    if ! [[ $JOBS =~ ^[0-9]{1,4}$ ]] || [ "$((10#$JOBS))" -lt 1 ] || [ "$((10#$JOBS))" -gt 1024 ]; then
      echo "$prog: JOBS must be a whole number of compile jobs from 1 to 1024, not '$JOBS'" >&2
      exit 2
    fi
    TVM_JOBS=$((10#$JOBS))
    return
  fi
  local mem_kib limit
  mem_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
  limit=$(tvm_cgroup_memory_kib)
  if [ -n "$limit" ] && { [ -z "$mem_kib" ] || [ "$limit" -lt "$mem_kib" ]; }; then
    mem_kib=$limit
  fi
  TVM_JOBS=$(tvm_jobs_for "$(nproc)" "$mem_kib")
}

# tvm_jobs_for CORES MEMORY_KIB: the rule above (an unknown memory: empty).
tvm_jobs_for() {
  local jobs=$1 by_memory
  if [ -n "$2" ]; then
    by_memory=$(( $2 / (2 * 1024 * 1024) ))
    [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
  fi
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}

# The memory this process's control group may still take, in KiB (cgroup v2;
# empty without a limit).
tvm_cgroup_memory_kib() {
  local group max current
  group=$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null)
  [ -n "$group" ] && [ -r "/sys/fs/cgroup$group/memory.max" ] || return 0
  max=$(cat "/sys/fs/cgroup$group/memory.max")
  [[ $max =~ ^[0-9]+$ ]] || return 0
  current=$(cat "/sys/fs/cgroup$group/memory.current" 2>/dev/null || echo 0)
  echo $(( (max - current) / 1024 ))
}

# tvm_compiler_cache <top>: sets TVM_LAUNCHER to cmake's compiler-launcher
# options when ccache is installed.  Paths are taken relative to the clone
# (a new clone at another place gets the same hits); the precompiled headers
# need ccache's pch_defines and time_macros sloppiness (the build adds them
# on the launcher's line, see cmake/TvmPch.cmake).
tvm_compiler_cache() {
  TVM_LAUNCHER=()
  command -v ccache > /dev/null || return 0
  export CCACHE_BASEDIR=$1 CCACHE_NOHASHDIR=true
  TVM_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
