#!/usr/bin/env bash
# The layer check on a small tree: every wrong include is named with its file
# and line, and the includes the table allows pass.
# Usage: check_layers_test.sh path/to/check-layers.sh
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{base,rules,records,sound,voice,hall,play,desktop,extra} "$tree"/web "$tree"/server

put() { printf '%s\n' "${@:2}" >"$tree/$1"; }
put src/base/clock.h '#pragma once'
put src/rules/game.h '#include "base/clock.h"'
put src/records/settings.cpp '#include "rules/game.h"' '#include "sound/mixer.h"'
put src/sound/mixer.h '#pragma once'
put src/sound/mixer.cpp '#include "mixer.h"' '  #  include "rules/game.h"' '#include "base/clock.h"'
put src/voice/pacer.cpp '#include <string>' '#include "pacer.h"'
put src/hall/wire.cpp '#include "base/clock.h"' '#include "voice/pacer.h"'
put src/play/menu.cpp '#include "hall/wire.h"' '#include "records/settings.h"' '#include "desktop/frame.h"'
put src/desktop/frame.cpp '#include "play/menu.h"' '#include "web/keys.h"'
put web/keys.cpp '#include "web/keys.h"' '#include "play/menu.h"' '#include "../src/desktop/frame.h"'
put server/halls.cpp '#include "halls.h"' '#include "rules/game.h"' '#include "play/menu.h"'
put server/halls.h '#include "hall/wire.h"'

set +e
out=$(bash "$check" "$tree" 2>&1)
rc=$?
set -e
found=$(grep -oE '^[a-z/._]+(:[0-9]+)?:' <<<"$out" | sort)
expected=$(sort <<'LIST'
src/extra:
src/records/settings.cpp:2:
src/sound/mixer.cpp:2:
src/voice/pacer.cpp:2:
src/hall/wire.cpp:2:
src/play/menu.cpp:3:
src/desktop/frame.cpp:2:
web/keys.cpp:3:
server/halls.cpp:3:
LIST
)
if [ "$rc" -ne 1 ] || [ "$found" != "$expected" ]; then
  echo "exit status $rc; the check said:" >&2
  echo "$out" >&2
  echo "expected complaints about:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "the layer check names every wrong include and only those"
