find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if(CMAKE_CROSSCOMPILING)
    # The system's GoogleTest is built for this machine: a cross build compiles Debian's sources of it
    # (package googletest) with the cross compiler instead.
    set(ORVANE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for a cross build")
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory("${ORVANE_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
find_package(benchmark QUIET)
find_package(Threads REQUIRED)

# The signal engine alone needs nothing more.
if(ORVANE_ENGINE_ONLY)
    return()
endif()

# JUCE 8 comes from Debian's juce source package, unpacked by scripts/fetch-juce.sh with Debian's
# patches, which make it use the system's zlib, libpng, libjpeg, FLAC and Vorbis.
set(ORVANE_JUCE_DIR "${CMAKE_SOURCE_DIR}/.cache/juce-8.0.6+ds-2" CACHE PATH "Unpacked JUCE 8 sources")
if(NOT EXISTS "${ORVANE_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE sources not found in ${ORVANE_JUCE_DIR}: run scripts/setup.sh first")
endif()

add_subdirectory("${ORVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

# The +ds tarball drops JUCE's bundled codecs; Debian's CMake links zlib, libpng and libjpeg but not these.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)

# Session blocks come from anyone: a streaming, non-recursive XML reader made for untrusted input.
pkg_check_modules(ORVANE_EXPAT REQUIRED IMPORTED_TARGET expat)
