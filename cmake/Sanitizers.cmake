# Sanitizers apply to everything, JUCE's modules included, so their reports cover every frame.
if(TAMBREL_SANITIZE)
  string(REPLACE ";" "," _tambrel_sanitizers "${TAMBREL_SANITIZE}")
  add_compile_options(-fsanitize=${_tambrel_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_tambrel_sanitizers})
  if("undefined" IN_LIST TAMBREL_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
