# Compiler flags shared by every target of ours, carried by one interface target so that
# third-party code (BLAKE3) keeps its own flags.
add_library(tamblorix_options INTERFACE)
target_compile_options(tamblorix_options INTERFACE
  -Wall -Wextra -Wpedantic
  $<$<BOOL:${TAMBLORIX_WERROR}>:-Werror>)

if(TAMBLORIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TAMBLORIX_FUZZ)
  # Libraries get coverage instrumentation; only the fuzz executables link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
