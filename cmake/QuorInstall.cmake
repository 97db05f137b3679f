# `cmake --install` gives a tree a host builds against: the shipped libraries under lib/,
# their public headers under include/quor/ (named as in the source tree:
# "ftpserver/control/SecureFtpServer.h"), and the package Quor with the imported targets
# Quor::Platform, Quor::Registry, Quor::Outside and Quor::SecureFtpServer:
#   find_package(Quor REQUIRED)
#   target_link_libraries(myhost PRIVATE Quor::SecureFtpServer)
include(CMakePackageConfigHelpers)

set(QUOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quor)
get_property(QUOR_SHIPPED_LIBRARIES GLOBAL PROPERTY QUOR_SHIPPED_LIBRARIES)
install(TARGETS ${QUOR_SHIPPED_LIBRARIES} EXPORT QuorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quor)
install(EXPORT QuorTargets NAMESPACE Quor:: DESTINATION ${QUOR_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorConfig.cmake INSTALL_DESTINATION ${QUOR_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorConfig.cmake ${PROJECT_BINARY_DIR}/QuorConfigVersion.cmake
  DESTINATION ${QUOR_PACKAGE_DIR})
