# How the components' libraries are put together.
#
# Each concern (a source directory) is an OBJECT library: compiled once, with hidden
# visibility. A shipped library is a SHARED library made of those objects, so that every
# process holds one copy of each (one class table, one loop per thread, one error
# information slot). The unit tests reach into internals the shared libraries hide, so
# they link the same objects directly instead, through quor_<name>_internals, and never
# the shared libraries beside them (two copies in one process would be the very fault the
# shared libraries exist to prevent).

# The include root every concern shares while building: headers are named from the
# source tree's top ("platform/MessageLoop.h").
add_library(quor_source_tree INTERFACE)
target_include_directories(quor_source_tree INTERFACE ${PROJECT_SOURCE_DIR})

# quor_add_objects(TARGET DIRECTORY [EXCLUDE file...]): the concern in DIRECTORY (relative
# to the current source directory), one directory level: a file another branch adds there
# is built without editing a list, and nothing from a subdirectory is pulled in.
function(quor_add_objects target directory)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${directory}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${directory}/${excluded})
  endforeach()
  add_library(${target} OBJECT ${sources})
  quor_hide_symbols(${target})
  target_link_libraries(${target} PUBLIC quor_source_tree)
endfunction()

# Compiles TARGET's sources so that only what an export macro marks (PlatformExport.h,
# OutsideExport.h, FtpExport.h, RegistryExport.h) is visible outside its library. Programs
# are left as they are: the sanitizer runtime finds hooks such as __lsan_default_suppressions
# in a program's dynamic symbols.
function(quor_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# quor_add_shared_library(TARGET EXPORT_NAME OBJECTS objlib... [PUBLIC lib...]
#                         [HEADERS header...]): the shipped library libTARGET.so, imported by
# hosts as Quor::EXPORT_NAME; HEADERS (relative to the source tree's top) are its public
# headers, installed under include/quor with their directories.
function(quor_add_shared_library target export_name)
  cmake_parse_arguments(ARG "" "" "OBJECTS;PUBLIC;HEADERS" ${ARGN})
  add_library(${target} SHARED)
  add_library(Quor::${export_name} ALIAS ${target})
  target_link_libraries(${target} PRIVATE ${ARG_OBJECTS} PUBLIC ${ARG_PUBLIC})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  if(ARG_HEADERS)
    list(TRANSFORM ARG_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
                   FILES ${ARG_HEADERS})
  endif()
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # Installed libraries find each other beside themselves.
    INSTALL_RPATH "$ORIGIN")
  # The export macros leave the standard library's template instantiations visible; the
  # version script keeps only the components' own names.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/QuorExports.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/QuorExports.map)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A symbol a library needs and nobody exports fails the library's own link, not a host's.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUOR_SHIPPED_LIBRARIES ${target})
endfunction()

# quor_add_internals(NAME OBJECTS objlib... [LINK lib...]): an interface target that links
# the objects themselves (and LINK, normally other quor_*_internals), for test programs.
function(quor_add_internals name)
  cmake_parse_arguments(ARG "" "" "OBJECTS;LINK" ${ARGN})
  add_library(${name} INTERFACE)
  foreach(objects ${ARG_OBJECTS})
    target_link_libraries(${name} INTERFACE ${objects} $<TARGET_OBJECTS:${objects}>)
  endforeach()
  target_link_libraries(${name} INTERFACE ${ARG_LINK})
endfunction()
