#!/usr/bin/env bash
# tests/layering.sh SRC_DIR: every include in src/ points down the layers, as the README's
# folder layout draws them: app -> door -> comm -> console -> dos -> pc; the program (app,
# door, comm, console) never includes host/; pc/ and dos/ never include the program; host/
# may include every layer, programs/ host/ and below; nothing in src/ includes tests/. A quoted
# include names its folder, unless it is a header that the build generates (no file of that
# name in src/ or tests/). Each include that does not hold is one line, and the exit code is 1.
# First the check is shown a small tree of its own with known faults, so a check that finds
# nothing cannot pass unseen.
set -euo pipefail

# The folders that a file in this folder may include, itself first.
allowed() {
  case $1 in
    pc) echo "pc" ;;
    dos) echo "dos pc" ;;
    console) echo "console dos pc" ;;
    comm) echo "comm console dos pc" ;;
    door) echo "door comm console dos pc" ;;
    app) echo "app door comm console dos pc" ;;
    host) echo "host app door comm console dos pc" ;;
    programs) echo "programs host app door comm console dos pc" ;;
    *) return 1 ;;
  esac
}
known=" $(allowed programs) tests lib "

# The includes of a file as LINE:TARGET. A quoted include names its layer's folder; one in
# angle brackets is a system header unless it names one of ours.
includes() {
  local directive='[[:space:]]*#[[:space:]]*include[[:space:]]*'
  grep -nE "^$directive" "$1" |
    sed -nE "s/^([0-9]+):$directive(\"([^\"]*)\"|<([^>]*)>).*/\\1 \\3\\4 \\2/p" |
    while read -r line target spelt; do
      top=${target%%/*}
      if [[ $spelt == \"* || ($top != "$target" && $known == *" $top "*) ]]; then
        echo "$line:$target"
      fi
    done
}

# Whether a folderless name is a header the build generates: none of the sources has it.
generated() {
  local src=$1 name=$2
  [ -z "$(find "$src" "$src/../tests" -name "$name" -print -quit 2>/dev/null)" ]
}

# check SRC: one line for each include that goes against the layers; 1 when there was one.
check() {
  local src=$1 bad=0 file rel folder may line target top
  while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    folder=${rel%%/*}
    if [ "$folder" = "$rel" ] || ! may=" $(allowed "$folder") "; then
      echo "$rel: in no folder of the layers"
      bad=1
      continue
    fi
    while IFS=: read -r line target; do
      top=${target%%/*}
      [ "$top" != "$target" ] && [[ $may == *" $top "* ]] && continue
      [ "$top" = "$target" ] && generated "$src" "$target" && continue
      echo "$rel:$line: includes \"$target\", which $folder/ may not"
      bad=1
    done < <(includes "$file")
  done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
  return $bad
}

# The check itself, on a tree with four right includes and six wrong ones.
self_test() {
  local tree found
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' RETURN
  mkdir -p "$tree"/src/{pc,dos,console,comm,door,app,host/run,programs} "$tree/tests/unit"
  touch "$tree/tests/unit/test_machine.h"
  printf '#include "pc/cpu.h"\n#include <vector>\n' >"$tree/src/door/ok.h"
  printf '#include "console/tick_timer.h"\n' >"$tree/src/comm/ok.h"
  printf '#include "host/run/machine_host.h"\n' >"$tree/src/programs/ok.cpp"
  printf '#include "made_by_the_build.h"\n' >"$tree/src/host/run/generated.cpp"
  printf '#include <cstdint>\n#include "door/door_kit.h"\n' >"$tree/src/pc/up.h"
  printf '#include "comm/port_driver.h"\n' >"$tree/src/console/sideways.h"
  printf '  #  include <host/run/signals.h>\n' >"$tree/src/app/host.cpp"
  printf '#include "../../tests/unit/test_machine.h"\n' >"$tree/src/dos/tests.cpp"
  printf '#include "test_machine.h"\n' >"$tree/src/dos/unnamed.cpp"
  printf '#include "programs/x.h"\n' >"$tree/src/host/run/programs.cpp"
  found=$(check "$tree/src" || true)
  local expected='app/host.cpp:1: includes "host/run/signals.h", which app/ may not
console/sideways.h:1: includes "comm/port_driver.h", which console/ may not
dos/tests.cpp:1: includes "../../tests/unit/test_machine.h", which dos/ may not
dos/unnamed.cpp:1: includes "test_machine.h", which dos/ may not
host/run/programs.cpp:1: includes "programs/x.h", which host/ may not
pc/up.h:2: includes "door/door_kit.h", which pc/ may not'
  if [ "$found" != "$expected" ]; then
    printf 'the layering check itself is wrong; it found:\n%s\ninstead of:\n%s\n' \
      "$found" "$expected" >&2
    return 1
  fi
}

[ $# = 1 ] && [ -d "$1" ] || { echo "usage: $(basename "$0") SRC_DIR" >&2; exit 2; }
self_test
check "$1"
echo "layering: every include points down"
