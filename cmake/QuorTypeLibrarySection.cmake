# quor_add_type_library_section(TARGET): after each link, the library's type library,
# printed from its own descriptors by quor-regsvr --typelib, is copied into the ELF section
# ".quor_typelib", so that a tool can read it from the file without loading the library.
function(quor_add_type_library_section target)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${target}.typelib)
  add_dependencies(${target} quor-regsvr)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh -c "ASAN_OPTIONS=detect_leaks=0 \"$0\" --typelib \"$1\" > \"$2\""
            $<TARGET_FILE:quor-regsvr> $<TARGET_FILE:${target}> ${text}
    COMMAND ${CMAKE_OBJCOPY} --remove-section .quor_typelib
            --add-section .quor_typelib=${text}
            --set-section-flags .quor_typelib=noload,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
