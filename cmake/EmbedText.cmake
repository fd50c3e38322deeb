# tamblorix_embed_text(TARGET <target> INPUT <file> SYMBOL <qualified name>)
# Adds to TARGET a source, generated at build time, that defines `const std::string_view <SYMBOL>`
# holding the bytes of INPUT, and regenerates it whenever INPUT changes. SYMBOL names a variable
# in a namespace ("tamblorix::app::messages::kTableJson"); the target declares it extern itself.
#
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedText.cmake) it writes the
# source: the text goes in as a raw string literal, so it must not hold the literal's end.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" text)
  set(delimiter "tx_embed")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw literal's end )${delimiter}\"")
  endif()
  string(REGEX REPLACE "::[^:]+$" "" namespace "${SYMBOL}")
  string(REGEX REPLACE "^.*::" "" name "${SYMBOL}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; edit that file instead.\n"
    "#include <string_view>\n\n"
    "namespace ${namespace} {\n"
    "extern const std::string_view ${name};\n"
    "const std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n"
    "}  // namespace ${namespace}\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(TAMBLORIX_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tamblorix_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;INPUT;SYMBOL" "" ${ARGN})
  get_filename_component(stem "${ARG_INPUT}" NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${output} -DSYMBOL=${ARG_SYMBOL}
            -P ${TAMBLORIX_EMBED_TEXT_SCRIPT}
    DEPENDS ${ARG_INPUT} ${TAMBLORIX_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${stem}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()
