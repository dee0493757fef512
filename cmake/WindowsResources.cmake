# patchmere_add_windows_resources(TARGET DESCRIPTION): on Windows, compiles into the executable
# TARGET (with windres) the application manifest of cmake/windows/patchmere.manifest, a version
# resource with the project's version and DESCRIPTION, and the icon app/assets/icon.ico.
# Elsewhere it does nothing.
function(patchmere_add_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(PATCHMERE_RESOURCE_NAME ${target})
  set(PATCHMERE_RESOURCE_FILE ${target}.exe)
  set(PATCHMERE_RESOURCE_DESCRIPTION "${description}")
  # Numeric parts without leading zeros (1.06 -> 1,6,0,0): windres would read "08" as octal.
  set(parts)
  foreach(part IN ITEMS ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} 0 0)
    string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
    list(APPEND parts ${part})
  endforeach()
  list(JOIN parts "." PATCHMERE_RESOURCE_NUMERIC_VERSION)
  list(JOIN parts "," PATCHMERE_RESOURCE_VERSION_COMMAS)
  set(PATCHMERE_RESOURCE_VERSION ${PROJECT_VERSION})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(PATCHMERE_RESOURCE_MANIFEST ${folder}/${target}.manifest)
  set(PATCHMERE_RESOURCE_ICON ${PROJECT_SOURCE_DIR}/app/assets/icon.ico)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/patchmere.manifest ${PATCHMERE_RESOURCE_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/resources.rc.in ${folder}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/${target}.rc)
  set_source_files_properties(${folder}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${PATCHMERE_RESOURCE_MANIFEST};${PATCHMERE_RESOURCE_ICON}")
endfunction()
