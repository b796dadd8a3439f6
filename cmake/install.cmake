# cmake --install puts the library, its header, a CMake package
# (find_package(quorvex) with the imported target quorvex::quorvex) and a
# pkg-config file under the prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(quorvex INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS quorvex EXPORT quorvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES interface/quorvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)
install(EXPORT quorvexTargets NAMESPACE quorvex:: DESTINATION ${QV_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorvexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
        DESTINATION ${QV_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from where it lies, so that the
# --prefix given at install time holds.
file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
