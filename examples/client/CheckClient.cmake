# Installs a build into a fresh prefix, checks its programs' and libraries' search paths, and uses
# it as a client would: the installed talvo-capture renders a recording and captures from it, the
# client in this folder is configured and built against the prefix with find_package(Talvo) and
# captures from the same recording, and every installed public header compiles and links with
# the flags of talvo-api.pc.
#
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> [-DGENERATOR=Ninja] [-DCXX=<compiler>]
#         -P CheckClient.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required BUILD WORK)
  if(NOT ${required})
    message(FATAL_ERROR "CheckClient.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
set(source ${CMAKE_CURRENT_LIST_DIR})
set(prefix ${WORK}/prefix)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)

# run(<name> <command...>): runs the command, keeps its output in <name>_output and fails the
# check, with that output, when it does not succeed.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${name} failed (${result}): ${command}\n${output}")
  endif()
  set(${name}_output "${output}" PARENT_SCOPE)
endfunction()

# The valid point count a capture printed; fails the check when there are none.
function(expect_valid_points name output)
  if(NOT output MATCHES "Valid points: ([0-9]+) of ([0-9]+)")
    message(FATAL_ERROR "${name} printed no valid point count:\n${output}")
  endif()
  if(CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "${name} found no valid point:\n${output}")
  endif()
  message(STATUS "${name}: ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} points valid")
endfunction()

run(install ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
# No installed program or library looks for libraries in the folder it is started in.
run(runpaths bash ${source}/../../cmake/check-runpaths.sh ${prefix})

# The installed program, from the prefix alone: without a recording it renders one into the
# temporary folder.
run(capture ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${prefix}/bin/talvo-capture -o ${WORK}/capture-frame.tdf)
expect_valid_points(talvo-capture "${capture_output}")
set(recording ${WORK}/tmp/talvo-capture/sphere-before-plane.tdf)
if(NOT EXISTS ${recording})
  message(FATAL_ERROR "talvo-capture left no recording at ${recording}:\n${capture_output}")
endif()

# The libraries carry their version (libTalvoAPI.so.<major>), the plug-ins their bare name, and
# the installed desktop program finds the replay driver, connects the recording and captures.
foreach(library TalvoCommon TalvoCommonCompute TalvoAPI TalvoVis3D)
  file(GLOB versioned ${prefix}/lib/lib${library}.so.*)
  if(NOT versioned OR NOT IS_SYMLINK ${prefix}/lib/lib${library}.so)
    message(FATAL_ERROR "lib${library}.so is installed without its versioned files: ${versioned}")
  endif()
endforeach()
file(GLOB versioned ${prefix}/lib/libTalvoCamera*.so.*)
if(versioned OR IS_SYMLINK ${prefix}/lib/libTalvoCameraNetCDF.so OR NOT EXISTS ${prefix}/lib/libTalvoCameraNetCDF.so)
  message(FATAL_ERROR "The driver plug-ins are installed with a version: ${versioned}")
endif()
if(EXISTS ${prefix}/bin/TalvoStudio)
  # On a virtual display of its own, where F5 can be typed into the window, with lock folders of
  # its own beside the user's own TalvoStudio. Where they cannot be made private and the user's
  # own TalvoStudio holds the real lock, this part alone is skipped (77) and says why.
  execute_process(COMMAND bash ${source}/../../cmake/own-x-server.sh bash ${source}/../../cmake/own-studio-lock.sh
    bash ${source}/check_studio.sh ${prefix}/bin/TalvoStudio ${recording}
    RESULT_VARIABLE result OUTPUT_VARIABLE studio_output ERROR_VARIABLE studio_output)
  if(result EQUAL 77)
    message(STATUS "The installed TalvoStudio is not started: ${studio_output}")
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "studio failed (${result}):\n${studio_output}")
  else()
    message(STATUS "${studio_output}")
  endif()
endif()

# The client, configured and built in a folder of its own against the prefix.
set(compiler)
if(CXX)
  set(compiler -DCMAKE_CXX_COMPILER=${CXX})
endif()
run(configure ${CMAKE_COMMAND} -S ${source} -B ${WORK}/client -G ${GENERATOR} ${compiler}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON)
run(build ${CMAKE_COMMAND} --build ${WORK}/client)
run(client ${WORK}/client/talvo-client ${recording} ${WORK}/client-frame.tdf)
expect_valid_points(talvo-client "${client_output}")
if(NOT EXISTS ${WORK}/client-frame.tdf)
  message(FATAL_ERROR "talvo-client saved no frame:\n${client_output}")
endif()

# Every installed header on its own include path, compiled and linked with the pkg-config flags.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkgconfig ${PKG_CONFIG} --cflags --libs talvo-api)
separate_arguments(flags UNIX_COMMAND "${pkgconfig_output}")
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
set(text "")
foreach(header IN LISTS headers)
  string(APPEND text "#include <${header}>\n")
endforeach()
string(APPEND text "int main() { return Talvo::Version::libraryVersion().empty() ? 1 : 0; }\n")
file(WRITE ${WORK}/headers.cpp "${text}")
if(NOT CXX)
  set(CXX c++)
endif()
run(headers ${CXX} -std=c++20 ${WORK}/headers.cpp -o ${WORK}/headers ${flags})

file(REMOVE_RECURSE ${WORK})
