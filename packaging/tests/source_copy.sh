# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests that run the README's commands: a copy of the source
# tree as a new clone has it (the files git knows or would add, uncommitted
# changes included, no build folders), so that a command building into
# build/ or build-deb/ builds there and never in the tree under test.
#
#   source_copy SOURCE_DIR DEST_DIR
source_copy() {
  local src=$1 dest=$2
  mkdir -p "$dest"
  if git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1; then
    # --ignore-failed-read: a file deleted but not yet committed.
    git -C "$src" ls-files -z -co --exclude-standard \
      | tar -C "$src" --null -T - --ignore-failed-read -cf - 2> /dev/null \
      | tar -C "$dest" -xf -
  else
    tar -C "$src" --exclude='./build*' --exclude='./fuzz-build' -cf - . | tar -C "$dest" -xf -
  fi
  [ -f "$dest/README.md" ]
}

# The compiler cache of the tests' copies: it takes paths relative to the
# copy, so a copy's build/ compiles as the tree's own build did and takes
# its objects from the cache (the scripts set the same for themselves).
export CCACHE_NOHASHDIR=true
