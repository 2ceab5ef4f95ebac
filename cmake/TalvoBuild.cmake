# Compiler settings shared by every deliverable.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(TALVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALVO_BUILD_TESTS "Build the tests" ON)
option(TALVO_BUILD_BENCHMARKS "Build the benchmarks" ON)

# The compiler cache hits across clones in other folders: paths below the source root are hashed
# relative to it, the build folder itself is not hashed, and debug information names the source
# root as ".". CCACHE_DISABLE=1 in the environment still switches it off.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

# Kernels are compiled for several instruction sets and must give the same bytes on each: no
# multiply and add may be fused into one rounding where the processor has FMA.
add_compile_options(-ffp-contract=off)

# Warnings for our own code only; third-party headers come in as system headers.
add_library(talvo_warnings INTERFACE)
target_compile_options(talvo_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

# Three checks are left out: null and alignment (one check in g++, with a record of every pointer
# use) and vptr (the dynamic type at every member use of a polymorphic class). AddressSanitizer
# stops at a null dereference and at a use of a freed object, with their stacks, and x86-64 loads
# at any alignment. The three made the instrumented code a third slower to compile and gave each
# library hundreds of thousands of relocations that every test process paid for at its start.
if(TALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment,vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # g++ 12 reports false maybe-uninitialized warnings inside the standard library under ASan.
  target_compile_options(talvo_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endif()

# Source paths in log records are relative to the source root. Ninja compiles in the build folder;
# the compiler cache hands the compiler paths relative to it, which the second map strips.
file(RELATIVE_PATH source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" source_from_build "${source_from_build}")
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(source_from_build)
  add_compile_options(-fmacro-prefix-map=${source_from_build}/=)
endif()

# Test programs may be compiled with other options than the libraries they test (CI's sanitizer
# builds compile them at -Og: they are most of the code and do little of the work).
set(TALVO_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test programs")
# So may benchmarks: CI's sanitizer build only checks that they compile and link, which it does
# at -O0 and without the sanitizers' instrumentation, a tenth of the cost.
set(TALVO_BENCHMARK_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for benchmark programs")

# A program need not relink when a shared library it links changes: the loader binds at run time.
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)

# lld links several times faster than ld.bfd, which the sanitizer builds' many test programs feel;
# it takes members from archives as ld.bfd does (mold takes more, and then needs symbols that these
# programs never use). scripts/install-deps.sh installs it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TALVO_LINKER_LLD)
if(TALVO_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
else()
  message(STATUS "lld not found: linking with the compiler's default linker")
endif()

# The build tree is laid out as the installation is (bin/ and the library folder, lib/ or Debian's
# lib/x86_64-linux-gnu), so that what the build installs carries the installation's RUNPATHs,
# relative to $ORIGIN, from the start (cmake/TalvoInstall.cmake). Given a RUNPATH for the build
# tree and another for the installation, CMake pads the first with empty entries to make room for
# the second, and the loader reads an empty entry as the folder the program is started in.
# Everything else (test programs, test plug-ins) finds the build's libraries from its own folder.
include(GNUInstallDirs)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# talvo_join_sources(<target> <folder> <batch>): the target's C++ sources below <folder> become
# units of at most <batch> files each (0: one unit), so that the headers they share are parsed, and
# their inline code (the standard library's regular expressions, Boost's formatting, OpenCV's
# templates) compiled, once per unit instead of once per file. Sources with properties of their own
# (the kernel sources' options) are joined only with sources of the same properties, and the unit
# gets them; generated sources and sources marked SKIP_UNITY_BUILD_INCLUSION (their names clash
# with another file's, or they are one processor level's copy of a kernel file) are compiled alone.
# A unit is our own file rather than CMake's unity build: it names each source by its path below
# the source root, not by its absolute path, so that the compiler cache finds it again in a clone
# in another folder, and the sources keep the names they have in a file-by-file build. Targets that
# Qt's code generators look into keep the joined sources listed, not compiled, for moc and uic to
# read. Run once the target's folder is done, when every source's own properties are set.
function(talvo_join_sources target folder batch)
  set(properties COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
  set(generators OFF)
  foreach(property AUTOMOC AUTOUIC)
    get_target_property(value ${target} ${property})
    if(value)
      set(generators ON)
    endif()
  endforeach()
  get_target_property(sources ${target} SOURCES)
  set(kept "")
  set(units "")
  set(groups "")
  set(index 0)
  # A group's files become a unit of their own once there are two or more.
  macro(talvo_flush_group group)
    list(LENGTH files_${group} count)
    if(count EQUAL 1)
      list(APPEND kept ${files_${group}})
    elseif(count GREATER 1)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_unit${index}.cpp)
      math(EXPR index "${index} + 1")
      set(content "")
      foreach(file IN LISTS files_${group})
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
        file(RELATIVE_PATH below_root ${PROJECT_SOURCE_DIR} ${path})
        string(APPEND content "#include \"${below_root}\"\n")
      endforeach()
      file(CONFIGURE OUTPUT ${unit} CONTENT "// Sources of ${target}, as one unit.\n${content}" @ONLY)
      # The group's files share their properties: the first one's are the unit's.
      list(GET files_${group} 0 first)
      foreach(property IN LISTS properties)
        get_source_file_property(value ${first} ${property})
        if(value)
          set_property(SOURCE ${unit} PROPERTY ${property} "${value}")
        endif()
      endforeach()
      list(APPEND units ${unit})
      if(generators)
        set_property(SOURCE ${files_${group}} PROPERTY HEADER_FILE_ONLY ON)
        list(APPEND kept ${files_${group}})
      endif()
    endif()
    set(files_${group} "")
  endmacro()
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX folder "${path}" NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(marked ${source} GENERATED)
    if(NOT inside OR generated OR skip OR marked OR NOT path MATCHES "\\.cpp$")
      list(APPEND kept ${source})
      continue()
    endif()
    set(key "")
    foreach(property IN LISTS properties)
      get_source_file_property(value ${source} ${property})
      if(value)
        string(APPEND key "${property}=${value};")
      endif()
    endforeach()
    string(MD5 group "${key}")
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(files_${group} "")
    endif()
    list(APPEND files_${group} ${source})
    list(LENGTH files_${group} count)
    if(count EQUAL batch)
      talvo_flush_group(${group})
    endif()
  endforeach()
  foreach(group IN LISTS groups)
    talvo_flush_group(${group})
  endforeach()
  if(NOT units)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
  # Quoted includes are looked for here after the including file's folder; no source of ours
  # includes a path that starts with a folder of the root.
  target_compile_options(${target} PRIVATE "SHELL:-iquote ${PROJECT_SOURCE_DIR}")
endfunction()

# CI's builds join each library's sources in units of eight: fewer units would leave the second
# core idle at the end of a library, longer ones would take minutes under the sanitizers.
option(TALVO_UNITY_LIBRARIES "Compile each library's sources in units of eight" OFF)

# talvo_library(NAME <target> [SHARED|STATIC|OBJECT] ...): a library of ours with warnings on.
function(talvo_library name kind)
  add_library(${name} ${kind})
  target_link_libraries(${name} PRIVATE talvo_warnings)
  if(TALVO_UNITY_LIBRARIES)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL talvo_join_sources ${name} [[${PROJECT_SOURCE_DIR}]] 8)")
  endif()
endfunction()

# Adds a folder of the tree; a folder without a CMakeLists.txt is an error, not a silent skip.
# TALVO_SKIP_DIRS (folder names relative to the source root) leaves parts out of a developer build.
set(TALVO_SKIP_DIRS "" CACHE STRING "Folders to leave out of this build")
function(talvo_subdirectory dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(rel IN_LIST TALVO_SKIP_DIRS)
    return()
  endif()
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    message(FATAL_ERROR "${rel} has no CMakeLists.txt")
  endif()
  add_subdirectory(${dir})
endfunction()

# talvo_kernel_sources(<files...>): sources that hold data-parallel kernels. Kernels are plain
# loops over an index: let -O2 vectorise loops that need an aliasing check, and let math calls
# vectorise (no kernel reads errno after a math function, nor the floating-point exception
# flags: g++ keeps floor and its kin scalar while they may trap). Only these files get the
# flags, so the rest of a library keeps errno semantics. Paths are relative to the calling folder.
# Source properties belong to a folder: they are set in the calling folder and in each folder
# above it, so a target created higher up (and given its sources with target_sources) sees them.
#
# TALVO_KERNEL_COMPILE_OPTIONS go to these files only: CI's sanitizer builds compile the libraries
# at -O1 and these at -O2, so that the vectorised loops that ship run under the sanitizers.
#
# talvo_kernel_sources(LEVELS <files...>): a kernel file and its copies per processor level (each
# copy defines its level and includes the file); each is always a translation unit of its own.
set(TALVO_KERNEL_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for sources that hold kernels")
function(talvo_kernel_sources)
  cmake_parse_arguments(K "LEVELS" "" "" ${ARGN})
  set(options $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic> -fno-math-errno -fno-trapping-math
    ${TALVO_KERNEL_COMPILE_OPTIONS})
  set(files "")
  foreach(file IN LISTS K_UNPARSED_ARGUMENTS)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
  endforeach()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  while(dir)
    set_property(SOURCE ${files} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${options})
    if(K_LEVELS)
      set_property(SOURCE ${files} DIRECTORY ${dir} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    get_directory_property(dir DIRECTORY ${dir} PARENT_DIRECTORY)
  endwhile()
endfunction()

# The thread checker's build compiles the kernels for the baseline level alone
# (TalvoParallel/KernelLevel.h): what it finds does not depend on the instruction set, and the
# copies for the higher levels were most of its kernels' compile time.
option(TALVO_KERNEL_BASELINE_ONLY "Compile the kernels for the baseline processor level alone" OFF)
if(TALVO_KERNEL_BASELINE_ONLY)
  add_compile_definitions(TALVO_KERNEL_BASELINE_ONLY)
endif()

# Every target of the project may use the headers under the libraries' internal/ folders;
# outside this build they refuse to compile (TalvoCommon/InternalBuild.h).
add_compile_definitions(TALVO_INTERNAL_BUILD)
