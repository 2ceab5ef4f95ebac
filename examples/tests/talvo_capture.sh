#!/bin/bash
# talvo-capture refuses an output name that is not a TDF file's before it does any work, and a
# recording it cannot open or replay is reported with every cause, naming the file; a recording
# it renders replaces the last one whole. Usage: talvo_capture.sh <talvo-capture>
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
# The file and its cause, said once.
grep -qF "Cannot open $work/junk.tdf: the file is not a netCDF-4 file" "$work/err" || fail "the failure itself is missing"
[ "$(grep -c "the file is not a netCDF-4 file" "$work/err")" -eq 1 ] || fail "the cause was said more than once"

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

# A rendered recording overwritten inside its images, the frame saved from it, the recording
# under another ending, a folder, and a recording whose calibration is for one temperature: the
# error names the file and what is wrong with it, for a failed read the images and their chunk.
TMPDIR=$work "$program" -o "$work/frame.tdf" >/dev/null 2>"$work/err" || fail "the rendered capture failed"
rendered=$work/talvo-capture/sphere-before-plane.tdf
cp "$rendered" "$work/inside.tdf"
head -c 4096 /dev/zero | tr '\0' x | dd of="$work/inside.tdf" bs=1 seek=$(( $(stat -c %s "$rendered") / 2 )) \
    conv=notrunc status=none
cp "$rendered" "$work/recording.nc"
ncgen -k nc4 -o "$work/single.tdf" <<'CDL'
netcdf single {
dimensions: xyz = 3 ; rgba = 4 ; rows = 8 ; cols = 12 ;
group: data {
  dimensions: patterns = 2 ;
  variables: ubyte images(patterns, rows, cols) ;
}
group: calibration {
  dimensions: m3x3_rows = 3 ; m3x3_cols = 3 ;
  variables: float R(m3x3_rows, m3x3_cols) ;
  :calibration_method = "ProjectorCamera" ;
  :calibration_count = 1 ;
}
}
CDL
mkdir "$work/folder"
for case in \
        "inside.tdf|Cannot read images 1 to 11 of $work/inside.tdf: the file is damaged (the chunk of images 1 to 11 does not decode" \
        "frame.tdf|NetCDF file $work/frame.tdf: the file is a saved frame, not a recording" \
        "recording.nc|TDF format: $work/recording.nc: its name does not end in \".tdf\"" \
        "folder|The recording $work/folder is a folder, not a file" \
        "single.tdf|Did not find group '0' inside NetCDF file '$work/single.tdf': its calibration is for a single temperature"; do
    name=${case%%|*}
    "$program" "$work/$name" -o "$work/out.tdf" 2>"$work/err"
    [ $? -eq 1 ] || fail "$name did not fail"
    grep -qF "${case#*|}" "$work/err" || fail "$name: the file or what is wrong with it is not named"
done

# A pipe named as the recording is refused at once, in Talvo Studio's words, not waited on.
mkfifo "$work/pipe.tdf"
timeout 60 "$program" "$work/pipe.tdf" -o "$work/out.tdf" 2>"$work/err"
status=$?
[ $status -ne 124 ] || fail "the pipe was waited on"
[ $status -eq 1 ] || fail "the pipe did not fail"
grep -qF "$work/pipe.tdf is not a regular file" "$work/err" || fail "the pipe: not said to be no regular file"

# Rendered again while another program has the last recording open and locked as HDF5 locks a
# file it reads: the new one takes its name, the open one stays whole, nothing is left beside.
cp "$rendered" "$work/before.tdf"
exec 3<"$rendered"
flock -s 3 || fail "no lock on the recording"
TMPDIR=$work "$program" -o "$work/again.tdf" >/dev/null 2>"$work/err" || fail "rendering beside an open recording failed"
cmp -s "/proc/$$/fd/3" "$work/before.tdf" || fail "the open recording was changed"
[ "$(stat -L -c %i "/proc/$$/fd/3")" != "$(stat -c %i "$rendered")" ] || fail "the recording was written in place"
[ -s "$rendered" ] || fail "no new recording"
exec 3<&-
[ "$(ls "$work/talvo-capture")" = "sphere-before-plane.tdf" ] || fail "left beside: $(ls "$work/talvo-capture")"
exit 0
