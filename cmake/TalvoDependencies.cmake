# Every outside package the build uses, found once here; the libraries link the targets named below.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(OpenMP REQUIRED)
find_package(Boost REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(BOTAN2 REQUIRED IMPORTED_TARGET botan-2)
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)
pkg_check_modules(NETCDF_CXX4 REQUIRED IMPORTED_TARGET netcdf-cxx4)
# The frame files' chunks are compressed by our own workers and written and read through HDF5.
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
find_package(ZLIB REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs calib3d)

# Devices: the projector controller over USB HID, industrial cameras over GenICam, the X server's monitors.
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(ARAVIS REQUIRED IMPORTED_TARGET aravis-0.8)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr x11)

# The viewer and the desktop program.
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets OpenGL Network Test)
find_package(glm REQUIRED)
pkg_check_modules(QWT REQUIRED IMPORTED_TARGET Qt5Qwt6)

# The .NET bindings: C# assemblies compiled with mono's mcs, run by mono.
find_program(MCS_EXECUTABLE mcs REQUIRED)
find_program(MONO_EXECUTABLE mono REQUIRED)

if(TALVO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
