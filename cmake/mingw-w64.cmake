# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, whose
# libstdc++ has std::thread and std::filesystem), the programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# The applet's libraries (SQLite, libcurl, libzip, ISA-L), built static by scripts/windows-deps
# into a cache folder outside the clone, which it names in build/mingw-deps-prefix.
if(NOT TOLVANE_MINGW_PREFIX AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps-prefix")
    file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps-prefix" TOLVANE_MINGW_PREFIX
         LIMIT_COUNT 1)
endif()
set(TOLVANE_MINGW_PREFIX "${TOLVANE_MINGW_PREFIX}" CACHE PATH
    "The mingw-w64 libraries made by scripts/windows-deps")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${TOLVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib static too (Debian's package has both); ISA-L is found through its pkg-config file.
set(ZLIB_USE_STATIC_LIBS ON)
if(TOLVANE_MINGW_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${TOLVANE_MINGW_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The test programs keep the C++ runtime as a DLL, found under Wine through WINEPATH
# (cmake/run-under-wine). The applet, which ships alone, links it in (tolvane_add_applet in
# src/CMakeLists.txt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc")

# Programs built here run under Wine, the tests through ctest among them.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/run-under-wine" "${CMAKE_BINARY_DIR}/wineprefix")
