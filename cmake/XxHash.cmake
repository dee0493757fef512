# xxHash's XXH3, for chunk hashes: used header-only (XXH_INLINE_ALL in the one file that hashes),
# so nothing is linked and the Windows build needs only the header: patchmere::xxhash.
include_guard(GLOBAL)
find_path(XXHASH_INCLUDE_DIR xxhash.h)
if(NOT XXHASH_INCLUDE_DIR)
  if(WIN32)
    message(FATAL_ERROR "xxhash.h for Windows is missing: take it from Debian's xxhash source package "
                        "and name its prefix in PATCHMERE_WINDOWS_DEPS (scripts/windows-deps)")
  else()
    message(FATAL_ERROR "xxhash.h is missing: install Debian's libxxhash-dev")
  endif()
endif()
add_library(patchmere_xxhash INTERFACE)
target_include_directories(patchmere_xxhash INTERFACE ${XXHASH_INCLUDE_DIR})
add_library(patchmere::xxhash ALIAS patchmere_xxhash)
