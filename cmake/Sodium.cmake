# libsodium for every library of ours that uses it, found once: patchmere::sodium.
include_guard(GLOBAL)
if(WIN32)
  # A static libsodium cross-compiled for Windows, found through the dependency prefixes; the
  # host's pkg-config would name the Linux library.
  find_path(SODIUM_INCLUDE_DIR sodium.h)
  find_library(SODIUM_LIBRARY NAMES sodium libsodium)
  if(NOT SODIUM_INCLUDE_DIR OR NOT SODIUM_LIBRARY)
    message(FATAL_ERROR "libsodium for Windows is missing: cross-compile it from Debian's libsodium "
                        "source package and name its prefix in PATCHMERE_WINDOWS_DEPS")
  endif()
  add_library(patchmere_sodium INTERFACE)
  target_include_directories(patchmere_sodium INTERFACE ${SODIUM_INCLUDE_DIR})
  target_link_libraries(patchmere_sodium INTERFACE ${SODIUM_LIBRARY})
  target_compile_definitions(patchmere_sodium INTERFACE SODIUM_STATIC)
  add_library(patchmere::sodium ALIAS patchmere_sodium)
else()
  find_package(PkgConfig REQUIRED)
  # GLOBAL: the imported target is seen by every folder, not only by the first that includes this.
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(patchmere::sodium ALIAS PkgConfig::SODIUM)
endif()
