# Installation: `cmake --install <build> --prefix <P>` lays the system out as a Debian package
# does. Shared libraries and driver plug-ins go to the library folder (the camera API finds its
# plug-ins beside itself), programs to bin/, the public headers (each library's include/ folder
# and the generated typed trees, never internal/ or src/) to include/, the CMake package
# configuration and the pkg-config file beside the libraries. Every RUNPATH is relative to the
# file itself, so the tree works from any prefix; the build tree has the same layout, and what is
# installed is built with its installed RUNPATH (cmake/TalvoBuild.cmake).
#
# Components: Runtime (libraries, plug-ins, programs), Development (headers, package files),
# DotNet (assemblies and their native libraries).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TALVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)
set(TALVO_INSTALL_DOTNETDIR ${CMAKE_INSTALL_LIBDIR}/cli/talvo)

# $ORIGIN-relative RUNPATH from an installed folder to the library folder.
function(talvo_origin_rpath variable folder)
  file(RELATIVE_PATH up /${folder} /${CMAKE_INSTALL_LIBDIR})
  if(up)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(${variable} "$ORIGIN:$ORIGIN/${up}" PARENT_SCOPE)
  else()
    set(${variable} "$ORIGIN" PARENT_SCOPE)
  endif()
endfunction()

# talvo_install_libraries(<targets...>): shared libraries and plug-ins into the library folder.
# The libraries that programs link carry the project's version and its major number as their
# SONAME (libTalvoAPI.so.1, compatible as long as the major number stays); the name link
# libTalvoAPI.so is installed with them, since the About dialog and the frames' software versions
# look the deliverables up by it. Driver plug-ins (TalvoCamera<driver>) keep their bare name:
# the camera API opens them as libTalvoCamera<driver>.so.
function(talvo_install_libraries)
  foreach(target IN LISTS ARGN)
    if(NOT target MATCHES "^TalvoCamera")
      set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
  endforeach()
endfunction()

# talvo_install_programs(<targets...>): programs into bin/, finding the libraries from there. A
# program that the build puts in a folder of its own (examples/) finds them the same way: that
# folder, like bin/, lies in the build's root.
function(talvo_install_programs)
  file(RELATIVE_PATH up /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endforeach()
endfunction()

# talvo_install_headers(<folders...>): the public header folders (each holding one folder per
# library, as clients include them) into include/.
function(talvo_install_headers)
  foreach(folder IN LISTS ARGN)
    install(DIRECTORY ${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
      FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endforeach()
endfunction()

# talvo_install_dotnet(ASSEMBLIES <assembly targets...> NATIVE <library targets...>): the
# assemblies and the native libraries they call share one folder (mono looks for a DllImport
# beside the assembly); the native libraries find the rest of the system from there.
function(talvo_install_dotnet)
  cmake_parse_arguments(D "" "" "ASSEMBLIES;NATIVE" ${ARGN})
  talvo_origin_rpath(rpath ${TALVO_INSTALL_DOTNETDIR})
  foreach(target IN LISTS D_NATIVE)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} LIBRARY DESTINATION ${TALVO_INSTALL_DOTNETDIR} COMPONENT DotNet)
  endforeach()
  foreach(target IN LISTS D_ASSEMBLIES)
    get_target_property(assembly ${target} TALVO_ASSEMBLY)
    install(FILES ${assembly} DESTINATION ${TALVO_INSTALL_DOTNETDIR} COMPONENT DotNet)
  endforeach()
endfunction()

# Appends to `content` the imported target Talvo::<name> over the installed <library>, linking
# <interface...>.
macro(talvo_package_target name library)
  if(TARGET ${library})
    string(APPEND content "
if(NOT TARGET Talvo::${name})
  add_library(Talvo::${name} SHARED IMPORTED)
  set_target_properties(Talvo::${name} PROPERTIES
    IMPORTED_LOCATION \"\${_talvo_prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>\"
    IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${library}>\"
    INTERFACE_INCLUDE_DIRECTORIES \"\${_talvo_prefix}/${CMAKE_INSTALL_INCLUDEDIR}\"
    INTERFACE_COMPILE_FEATURES cxx_std_20
    INTERFACE_LINK_LIBRARIES \"${ARGN}\"
    INTERFACE_LINK_OPTIONS \"${sanitizer_link_options}\")
endif()
")
  endif()
endmacro()

# The package: imported targets Talvo::Common, Talvo::Compute, Talvo::API and Talvo::Vis3D over
# the installed libraries, with what their public headers need (and nothing of the build's own
# dependencies), a version file, and talvo-api.pc. A sanitized build's libraries need the
# sanitizer runtimes in every program that loads them, so its package links them in.
function(talvo_install_package)
  set(sanitizer_link_options "")
  if(TALVO_SANITIZE)
    set(sanitizer_link_options "-fsanitize=address,undefined")
  endif()

  set(targets_file ${CMAKE_BINARY_DIR}/package/TalvoTargets.cmake)
  set(content "# Generated by the Talvo build: the installed libraries as imported targets.\n")
  string(APPEND content "get_filename_component(_talvo_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${TALVO_PACKAGE_UP}\" ABSOLUTE)\n")
  talvo_package_target(Common TalvoCommon Threads::Threads yaml-cpp pugixml::pugixml)
  talvo_package_target(Compute TalvoCommonCompute Talvo::Common)
  talvo_package_target(API TalvoAPI Talvo::Common Talvo::Compute opencv_core Boost::headers)
  talvo_package_target(Vis3D TalvoVis3D Talvo::API)
  string(APPEND content "unset(_talvo_prefix)\n")
  file(GENERATE OUTPUT ${targets_file} CONTENT "${content}")

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TalvoConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/TalvoConfig.cmake INSTALL_DESTINATION ${TALVO_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/TalvoConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/TalvoConfig.cmake ${CMAKE_BINARY_DIR}/package/TalvoConfigVersion.cmake
    ${targets_file} DESTINATION ${TALVO_INSTALL_CMAKEDIR} COMPONENT Development)

  # pkg-config: paths relative to the file, so that the tree works from any prefix.
  file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(pc_file ${CMAKE_BINARY_DIR}/package/talvo-api.pc)
  file(WRITE ${pc_file} "prefix=\${pcfiledir}/${up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: Talvo API
Description: C++ API of the Talvo structured-light 3D camera
Version: ${PROJECT_VERSION}
Requires: opencv4 yaml-cpp pugixml
Libs: -L\${libdir} -lTalvoAPI -lTalvoCommonCompute -lTalvoCommon ${sanitizer_link_options}
Cflags: -I\${includedir}
")
  install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()

# From the package folder up to the prefix.
file(RELATIVE_PATH TALVO_PACKAGE_UP /${TALVO_INSTALL_CMAKEDIR} /)
string(REGEX REPLACE "/$" "" TALVO_PACKAGE_UP "${TALVO_PACKAGE_UP}")

# The package is written once every library of the build is known.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL talvo_install_package)
