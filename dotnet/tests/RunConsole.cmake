# Runs the console program over the bindings against a rendered recording and checks its report:
#   cmake -DRECORDER=<program> -DRUNNER=<mono command prefix, "|"-separated> -DPROGRAM=<exe>
#         -DWORK=<folder> -DLIVE=<live frames, 0 for none> -P RunConsole.cmake
string(REPLACE "|" ";" runner "${RUNNER}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home)
set(recording ${WORK}/scene.tdf)
execute_process(COMMAND ${RECORDER} ${recording} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Rendering the recording failed: ${result}")
endif()
execute_process(COMMAND env LOCALAPPDATA=${WORK}/home ${runner} ${PROGRAM} ${recording} ${LIVE}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The console program ended with ${result}")
endif()

function(expect pattern)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "Missing from the report: ${pattern}")
  endif()
  set(match "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

expect("camera: [^\n]*, connected True\n")
# The frame, the frame saved and loaded again, and the HDR frame of two captures hold the same
# measured points: the replay hands out the same images every time.
expect("points: 144000 \\(300 x 480\\), ([0-9]+) valid\n")
set(valid ${match})
if(valid LESS 100000)
  message(FATAL_ERROR "Too few valid points: ${valid}")
endif()
expect("loaded: 144000 points, ${valid} valid, taken ")
expect("hdr: 144000 points, ${valid} valid\n")
if(LIVE GREATER 0)
  expect("live frame ${LIVE}: 300 x 480\n")
endif()
# Each provoked failure arrives as the managed class its native class maps to, level by level,
# with the native messages.
set(folder "/[^\n\"]*/TalvoNETConsole-[^/\n\"]+")
expect("no application: System.InvalidOperationException \"The requested operation is not available without an instance of Talvo::Applicaton\"\n")
expect("missing recording: System.SystemException \"Cannot open ${folder}/missing.tdf: the file does not exist\"\n")
expect("recording that is no TDF: System.SystemException \"Cannot open ${folder}/notes.tdf: the file is not a netCDF-4 file [^\n\"]*\"\n")
expect("unknown serial number: System.ArgumentException \"Camera with the serial number NO-SUCH-UNIT was not found. Invalid parameter: serialNumber: NO-SUCH-UNIT\"\n")
expect("save into a missing folder: System.IO.IOException \"Failed to save frame to file: ${folder}/gone/frame.tdf\" <- System.Exception \"the folder ${folder}/gone does not exist: No such file or directory\"\n")
expect("load a file that is no TDF: System.SystemException \"Failed to load frame from file: ${folder}/notes.tdf\" <- System.Exception \"Cannot open ${folder}/notes.tdf: the file is not a netCDF-4 file [^\n\"]*\"\n")
expect("bidirectional patterns with a short exposure: System.InvalidOperationException \"Exposure time must be >= 33000 when using bidirectional patterns. Current value: 8333\"\n")
expect("camera handle without camera: System.SystemException \"No camera connected\"\n")
expect("iris out of range: System.Exception \"Settings: 500, is out of range: {0, 72}\"\n")
expect("iris after the refusal: 22\n")
expect("empty device cloud: System.InvalidOperationException \"No DeviceCloud implementation\"\n")
expect("array of the wrong shape: System.Exception \"Expected an N x M x 7 array\"\n")
expect("disposed frame: System.ObjectDisposedException ")
