#!/bin/bash
# talvo-capture refuses an output name that is not a TDF file's before it does any work, and a
# recording it cannot open is reported with every cause, naming the file. Usage: talvo_capture.sh <talvo-capture>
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

# A recording that is gone, cut short, overwritten at its start or a text file: the error names
# the file and the cause in words, never a library's source position.
ncgen -k nc4 -o "$work/truncated.tdf" <<'CDL'
netcdf recording {
group: data {
  dimensions: images = 4 ; rows = 64 ; cols = 64 ;
  variables: ubyte images(images, rows, cols) ;
}
}
CDL
[ -s "$work/truncated.tdf" ] || fail "ncgen made no recording"
cp "$work/truncated.tdf" "$work/overwritten.tdf"
truncate -s $(( $(stat -c %s "$work/truncated.tdf") / 2 )) "$work/truncated.tdf"
head -c 1024 /dev/urandom | dd of="$work/overwritten.tdf" conv=notrunc status=none
for case in "missing:the file does not exist" "truncated:the file is truncated" \
        "overwritten:the file is not a netCDF-4 file" "junk:the file is not a netCDF-4 file"; do
    name=${case%%:*}
    cause=${case#*:}
    recording="$work/$name.tdf"
    "$program" "$recording" -o "$work/out.tdf" 2>"$work/err"
    [ $? -eq 1 ] || fail "the $name recording did not fail"
    grep -qF "$recording: $cause" "$work/err" || fail "the $name recording: the file or the cause is not named"
    if grep -qE 'ncFile\.cpp|line:|\.cpp|HDF5-DIAG' "$work/err"; then fail "the $name recording: a source position"; fi
done
exit 0
