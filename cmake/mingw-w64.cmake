# Toolchain for the Windows x64 programs, cross-built on Linux with mingw-w64.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
#
# Libraries that Debian ships only for Linux come from the prefix that
# scripts/bootstrap builds; name it with KCS_MINGW_PREFIX in the environment
# (export KCS_MINGW_PREFIX=$(scripts/bootstrap --print-prefix)) or as a cache
# variable on the first configure.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KCS_MINGW_TRIPLE x86_64-w64-mingw32)
set(KCS_MINGW_SYSROOT /usr/${KCS_MINGW_TRIPLE})

# The posix flavour, not win32: only it gives std::thread, std::mutex and
# std::condition_variable.
set(CMAKE_C_COMPILER ${KCS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KCS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KCS_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KCS_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KCS_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The toolchain file is read again for every try_compile, where the outer
# project's cache is not visible; the environment is, and the variable is
# forwarded explicitly as well.
if(NOT KCS_MINGW_PREFIX AND DEFINED ENV{KCS_MINGW_PREFIX})
  set(KCS_MINGW_PREFIX "$ENV{KCS_MINGW_PREFIX}")
endif()
set(KCS_MINGW_PREFIX "${KCS_MINGW_PREFIX}" CACHE PATH
    "Prefix with the cross-built libraries (scripts/bootstrap --print-prefix)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KCS_MINGW_PREFIX)

# The prefix comes first: it carries a static zlib beside its own libraries, so
# find_library picks libz.a there before the sysroot's libz.dll.a.
set(CMAKE_FIND_ROOT_PATH ${KCS_MINGW_SYSROOT})
if(KCS_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${KCS_MINGW_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${KCS_MINGW_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never hand the Linux libraries' flags to the Windows build.
if(KCS_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KCS_MINGW_PREFIX}/lib/pkgconfig:${KCS_MINGW_SYSROOT}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "${KCS_MINGW_SYSROOT}/lib/pkgconfig")
endif()
unset(ENV{PKG_CONFIG_PATH})

# Each program is one self-contained file: no libstdc++, libgcc or winpthread
# DLL beside it, under Wine or on a user's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# try_run, add_test and custom commands run Windows programs through Wine. The
# path is taken from this file's own location because CMAKE_SOURCE_DIR is not
# yet the project's during the first try_compile.
get_filename_component(_kcs_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kcs_wine_run}")
unset(_kcs_wine_run)
