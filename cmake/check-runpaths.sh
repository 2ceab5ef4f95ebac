#!/usr/bin/env bash
# Fails when a program or library below the given folders has an empty or relative entry in its
# RUNPATH or RPATH. The loader reads such an entry against the folder the program is started in,
# so a library placed there (a libstdc++.so.6 in the user's current folder) would be loaded into
# it. Every entry is an absolute folder or starts with $ORIGIN, the file's own folder.
#
#   check-runpaths.sh [--skip FOLDER]... FOLDER...
#   --skip   a folder below one of the given ones that is not looked into
set -uo pipefail
usage() {
  echo "usage: check-runpaths.sh [--skip FOLDER]... FOLDER..." >&2
  exit 2
}
skip=()
while [ "$#" -gt 0 ] && [ "$1" = --skip ]; do
  [ "$#" -ge 2 ] || usage
  skip+=(-path "$2" -prune -o)
  shift 2
done
[ "$#" -gt 0 ] || usage
for folder in "$@"; do
  if [ ! -d "$folder" ]; then
    echo "check-runpaths.sh: no folder $folder" >&2
    exit 2
  fi
done

status=0
found=0
# Programs and shared libraries: executable files and *.so*; object files and archives have no
# search path.
while IFS= read -r -d '' file; do
  [ "$(head -c 4 -- "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  found=1
  if ! dynamic=$(LC_ALL=C readelf -d -W -- "$file" 2>&1); then
    echo "$file: readelf cannot read it: $dynamic"
    status=1
    continue
  fi
  while IFS= read -r line; do
    [[ $line =~ \((RUNPATH|RPATH)\).*\[(.*)\]$ ]] || continue
    kind=${BASH_REMATCH[1]}
    path=${BASH_REMATCH[2]}
    # Split on ':' keeping empty entries, the trailing one included.
    faults=()
    rest=$path:
    while [ -n "$rest" ]; do
      entry=${rest%%:*}
      rest=${rest#*:}
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        '') faults+=("an empty entry") ;;
        *) faults+=("the relative entry '$entry'") ;;
      esac
    done
    if [ "${#faults[@]}" -gt 0 ]; then
      # Each fault once, in order.
      listed=$(printf '%s\n' "${faults[@]}" | awk '!seen[$0]++' | paste -sd ',' | sed 's/,/, /g')
      echo "$file: $kind [$path] has $listed, read against the current folder"
      status=1
    fi
  done <<<"$dynamic"
done < <(find "$@" "${skip[@]}" -type f \( -perm -u=x -o -name '*.so' -o -name '*.so.*' \) -print0)

if [ "$found" = 0 ]; then
  echo "check-runpaths.sh: no program or library in $*" >&2
  exit 1
fi
exit "$status"
