#!/usr/bin/env bash
# Checks that each layer includes only the layers it is built on. The table
# below is the rule, and the only place it is written: a layer's own files
# always see each other; any other "folder/file.h" include must name a layer
# listed on its line. A quoted include without a folder must be a file beside
# the one that includes it. Every folder under src/ must have a line, so a new
# layer is placed in the order before its first include counts.
# Usage: check-layers.sh [source-root]   (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# layer    folder        may include
layers='
base       src/base      -
rules      src/rules     base
records    src/records   rules base
sound      src/sound     base
voice      src/voice     base
hall       src/hall      base
play       src/play      hall voice sound records rules base
desktop    src/desktop   play hall voice sound records rules base
web        web           play hall voice sound records rules base
server     server        hall rules base
'

declare -A folder_of allowed_by
names=()
while read -r name folder below; do
  [ -n "$name" ] || continue
  names+=("$name")
  folder_of[$name]=$folder
  allowed_by[$name]=" $name ${below//-/} "
done <<<"$layers"

status=0
for dir in "$root"/src/*/; do
  dir=${dir%/}
  listed=no
  for name in "${names[@]}"; do
    [ "$root/${folder_of[$name]}" = "$dir" ] && listed=yes
  done
  if [ "$listed" = no ]; then
    echo "${dir#"$root"/}: a folder of src/ missing from the layer table in $(basename "$0")" >&2
    status=1
  fi
done

for name in "${names[@]}"; do
  dir=$root/${folder_of[$name]}
  [ -d "$dir" ] || continue
  while IFS= read -r file; do
    here=$(dirname "$file")
    # Every quoted include: line number and the name between the quotes.
    while IFS=: read -r line target; do
      case $target in
        */*)
          first=${target%%/*}
          if [ -z "${folder_of[$first]+set}" ]; then
            problem="names no layer"
          elif [[ ${allowed_by[$name]} != *" $first "* ]]; then
            problem="reaches $first, which $name may not include"
          else
            continue
          fi
          ;;
        *)
          [ -f "$here/$target" ] && continue
          problem="is not a file beside it"
          ;;
      esac
      echo "${file#"$root"/}:$line: \"$target\" $problem (layer $name may include:${allowed_by[$name]})" >&2
      status=1
    done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) | sort)
done

[ "$status" -eq 0 ] && echo "layers: every include points to a layer below"
exit "$status"
