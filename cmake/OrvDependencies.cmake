# Every dependency comes from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
if(CMAKE_CROSSCOMPILING)
  # The target's PhysicsFS development package cannot be installed beside the
  # host's; the header is the same on every architecture and the runtime
  # package has no development link name.
  find_path(PHYSFS_INCLUDE_DIR physfs.h REQUIRED)
  find_library(PHYSFS_LIBRARY NAMES libphysfs.so.1 REQUIRED)
  add_library(PkgConfig::PHYSFS INTERFACE IMPORTED)
  target_include_directories(PkgConfig::PHYSFS INTERFACE ${PHYSFS_INCLUDE_DIR})
  target_link_libraries(PkgConfig::PHYSFS INTERFACE ${PHYSFS_LIBRARY})
else()
  pkg_check_modules(PHYSFS REQUIRED IMPORTED_TARGET physfs)
endif()
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

find_library(LODEPNG_LIBRARY lodepng REQUIRED)
add_library(orv_dep_lodepng INTERFACE)
target_link_libraries(orv_dep_lodepng INTERFACE ${LODEPNG_LIBRARY})

# The interpreter: Debian's mruby source, patched and configured by the
# project (mruby/), built by scripts/build_mruby.sh into build/mruby/out. The
# target's build is made here at configure time (a stamp makes a second run
# free): armhf when cross-compiling, asan for the AddressSanitizer build type,
# host otherwise. The framework image is always compiled by the host's mrbc:
# every target has the same value layout, so the image is the same bytes.
get_filename_component(ORV_MRUBY_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/mruby" ABSOLUTE)
string(TOLOWER "${CMAKE_BUILD_TYPE}" orv_build_type)
if(CMAKE_CROSSCOMPILING)
  set(ORV_MRUBY_TARGET armhf)
elseif(orv_build_type STREQUAL "asan")
  set(ORV_MRUBY_TARGET asan)
else()
  set(ORV_MRUBY_TARGET host)
endif()
execute_process(
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/build_mruby.sh ${ORV_MRUBY_TARGET}
  RESULT_VARIABLE mruby_result)
if(NOT mruby_result EQUAL 0)
  message(FATAL_ERROR "the interpreter build failed (scripts/build_mruby.sh ${ORV_MRUBY_TARGET})")
endif()
set(ORV_MRUBY_DIR ${ORV_MRUBY_ROOT}/out/${ORV_MRUBY_TARGET})
set(MRUBY_LIBRARY ${ORV_MRUBY_DIR}/lib/libmruby.a)
set(MRBC_EXECUTABLE ${ORV_MRUBY_ROOT}/out/host/bin/mrbc)
set(MRBC_COMMAND ${MRBC_EXECUTABLE})
# Rebuild when the interpreter changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORV_MRUBY_DIR}/.orv-stamp
  ${CMAKE_CURRENT_LIST_DIR}/../mruby/build_config.rb
  ${CMAKE_CURRENT_LIST_DIR}/../mruby/patches/series)

# Whoever includes the interpreter's headers compiles with the include paths
# and definitions the library was built with (they set the value layout).
file(STRINGS ${ORV_MRUBY_DIR}/lib/libmruby.flags.mak mruby_cflags REGEX "^MRUBY_CFLAGS = ")
string(REGEX REPLACE "^MRUBY_CFLAGS = " "" mruby_cflags "${mruby_cflags}")
separate_arguments(mruby_cflags UNIX_COMMAND "${mruby_cflags}")
set(MRUBY_INCLUDE_DIRS "")
set(MRUBY_DEFINITIONS "")
foreach(flag IN LISTS mruby_cflags)
  if(flag MATCHES "^-I(.+)$")
    list(APPEND MRUBY_INCLUDE_DIRS ${CMAKE_MATCH_1})
  elseif(flag MATCHES "^-D(.+)$")
    list(APPEND MRUBY_DEFINITIONS ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES MRUBY_INCLUDE_DIRS)
list(REMOVE_DUPLICATES MRUBY_DEFINITIONS)
add_library(orv_dep_mruby INTERFACE)
# Before the system's folders, so a stray mruby.h there is never the one read.
target_include_directories(orv_dep_mruby BEFORE INTERFACE ${MRUBY_INCLUDE_DIRS})
target_compile_definitions(orv_dep_mruby INTERFACE ${MRUBY_DEFINITIONS})
target_link_libraries(orv_dep_mruby INTERFACE ${MRUBY_LIBRARY} m)

# libcurl is opened at run time; only its header is needed to build.
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
