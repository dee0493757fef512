# Every target of ours calls patchmere_set_warnings(); the sanitizer flags are global so that
# the test executables and the libraries they link are instrumented alike.
function(patchmere_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${PATCHMERE_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion $<$<BOOL:${PATCHMERE_WERROR}>:-Werror>)
  endif()
endfunction()

if(PATCHMERE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
