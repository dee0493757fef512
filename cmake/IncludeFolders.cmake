# patchmere_expose_folder(TARGET FOLDER): whoever links TARGET includes "FOLDER/<header>", and
# through it no other folder of the tree. The build tree holds include/FOLDER/FOLDER, a link to the
# source folder, and only include/FOLDER is put on the include path, so a header of a library the
# code does not link is not found.
function(patchmere_expose_folder target folder)
  set(root "${PROJECT_BINARY_DIR}/include/${folder}")
  if(NOT EXISTS "${root}/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
