# The installed package "vorlak": the static libraries of the exact test with their headers, the
# vorlak command, and a CMake package configuration, so that another project can write
#   find_package(vorlak REQUIRED)
#   target_link_libraries(app PRIVATE vorlak::exact)   # or vorlak::simulate, vorlak::solver
# Everything is in the install component "vorlak" (cmake --install BUILD --component vorlak).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vorlak_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/vorlak)
set(vorlak_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vorlak)

# The headers keep their folders (#include "exact/vorlak.hpp"), under a folder of the package's
# own so that the generic names exact/ and ground/ stay out of the prefix's include/.
target_include_directories(tessaro_options INTERFACE $<INSTALL_INTERFACE:${vorlak_include_dir}>)
# The headers use C++20 (std::span); a consumer compiles them at that standard at least.
target_compile_features(tessaro_options INTERFACE cxx_std_20)

# The files carry the package's prefix (libvorlak_exact.a, not libexact.a), so that they cannot
# collide with another library in the prefix; a consumer names only the vorlak:: targets.
set(vorlak_libraries solver exact simulate network numeric ground)
foreach(library IN LISTS vorlak_libraries)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME vorlak_${library} EXPORT_NAME ${library})
  add_library(vorlak::${library} ALIAS ${library})
endforeach()
set_target_properties(tessaro_options PROPERTIES EXPORT_NAME options)

install(TARGETS ${vorlak_libraries} tessaro_options EXPORT vorlakTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vorlak)
# Only the public headers, and what they include: the entry and the ground below it. The network
# and numeric libraries are installed because the static entry links them, not for their headers.
install(FILES exact/vorlak.hpp DESTINATION ${vorlak_include_dir}/exact COMPONENT vorlak)
install(FILES ground/errors.hpp ground/stop.hpp ground/table_rules.hpp
        DESTINATION ${vorlak_include_dir}/ground
        COMPONENT vorlak)
# simulate's other headers are its own; Random123 is needed only to build it.
install(FILES simulate/simulate.hpp DESTINATION ${vorlak_include_dir}/simulate COMPONENT vorlak)
install(FILES solver/solver.hpp solver/table.hpp DESTINATION ${vorlak_include_dir}/solver
        COMPONENT vorlak)
install(EXPORT vorlakTargets NAMESPACE vorlak:: DESTINATION ${vorlak_config_dir}
        COMPONENT vorlak)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorlakConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vorlakConfig.cmake
                              INSTALL_DESTINATION ${vorlak_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorlakConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorlakConfig.cmake
              ${PROJECT_BINARY_DIR}/vorlakConfigVersion.cmake
        DESTINATION ${vorlak_config_dir} COMPONENT vorlak)
