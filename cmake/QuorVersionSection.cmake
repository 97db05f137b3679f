# quor_add_version_section(TARGET DESCRIPTION): gives a shared library the version
# resource that SupportProbe reads, made from the project's version and copied into the
# ELF section ".quor_version" after each link.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

function(quor_add_version_section target description)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  set(file lib${target}.so)
  add_custom_command(OUTPUT ${blob}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/version_resource.py ${blob}
            ${PROJECT_VERSION} "CompanyName=Quor" "FileDescription=${description}"
            "InternalName=${target}" "LegalCopyright=Copyright (C) Quor"
            "OriginalFilename=${file}" "ProductName=Quor components"
            "FileVersion=${PROJECT_VERSION}" "ProductVersion=${PROJECT_VERSION}"
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/version_resource.py
    VERBATIM)
  add_custom_target(${target}_version DEPENDS ${blob})
  add_dependencies(${target} ${target}_version)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section .quor_version
            --add-section .quor_version=${blob}
            --set-section-flags .quor_version=noload,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
