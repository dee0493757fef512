# CMake toolchain for 64-bit Windows programs built on Debian with mingw-w64 (posix thread model,
# so std::thread and std::mutex work). Used by scripts/windows-build and scripts/windows-deps;
# any other Windows build of the project (the Qt one included) can use it the same way:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DPATCHMERE_WINDOWS_DEPS="$(scripts/windows-deps)"
#
# PATCHMERE_WINDOWS_DEPS (a CMake list, or the environment variable of that name) names extra
# install prefixes holding Windows libraries (curl, GoogleTest, a cross-built Qt...); packages and
# libraries are looked up only there and in Debian's mingw-w64 tree, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PATCHMERE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PATCHMERE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PATCHMERE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PATCHMERE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PATCHMERE_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PATCHMERE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT DEFINED PATCHMERE_WINDOWS_DEPS AND DEFINED ENV{PATCHMERE_WINDOWS_DEPS})
  set(PATCHMERE_WINDOWS_DEPS "$ENV{PATCHMERE_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again; hand them the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATCHMERE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${PATCHMERE_MINGW_TRIPLET} ${PATCHMERE_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${PATCHMERE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the host's libraries either.
set(patchmere_pkgconfig_dirs /usr/${PATCHMERE_MINGW_TRIPLET}/lib/pkgconfig)
foreach(prefix IN LISTS PATCHMERE_WINDOWS_DEPS)
  list(APPEND patchmere_pkgconfig_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" patchmere_pkgconfig_dirs "${patchmere_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${patchmere_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static archives first, and the compiler's own runtime (libstdc++, libgcc, winpthread) linked in,
# so an executable runs on a bare Windows (or wine) without DLLs beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
