#!/bin/bash
# talvo-capture refuses an output name that is not a TDF file's before it does any work, and a
# recording it cannot open is reported with every cause. Usage: talvo_capture.sh <talvo-capture>
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0
fail() { echo "$1"; cat "$work/err"; exit 1; }

echo "not a recording" > "$work/junk.tdf"
for name in frame.ply frame.tdf.xyz tdf; do
    "$program" "$work/junk.tdf" -o "$work/$name" 2>"$work/err"
    [ $? -eq 2 ] || fail "-o $name was not refused as a usage error"
    grep -q 'must end in ".tdf": ' "$work/err" || fail "-o $name: no reason given"
    [ ! -e "$work/$name" ] || fail "-o $name was written"
done

"$program" "$work/junk.tdf" -o "$work/FRAME.TDF" 2>"$work/err"
[ $? -eq 1 ] || fail "an unreadable recording did not fail"
[ "$(wc -l < "$work/err")" -ge 2 ] || fail "the failure came without its causes"
grep -q "Exception while opening NetCDF file" "$work/err" || fail "the failure itself is missing"
exit 0
