# The engine's layer libraries. Each layer folder makes one static library with
# quarne_layer_library; it is built against the source tree, installed with the folder's
# headers at their source-tree paths (so an outside program includes
# "engine/session/data_cursor.h" as the engine's own code does), and exported in the
# package that find_package(quarne) loads (cmake/quarne-config.cmake.in).
include(GNUInstallDirs)

function(quarne_layer_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The headers are C++20: a program that includes them compiles as C++20 too.
  target_compile_features(${target} PUBLIC cxx_std_20)
  # Sanitizer-built archives need the sanitizer runtimes in whatever links them.
  if(QUARNE_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARNE_LAYER_TARGETS ${target})

  install(TARGETS ${target} EXPORT quarne-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # The dialogs stand on Qt and are not part of the installed engine.
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder}
          FILES_MATCHING PATTERN "*.h" PATTERN "*_dialog.h" EXCLUDE)
endfunction()

# The target quarne (quarne::quarne) that links every layer, and the package files. Called
# once, after the last layer's folder.
function(quarne_install_package)
  get_property(layers GLOBAL PROPERTY QUARNE_LAYER_TARGETS)
  # Upper layers first: a static archive's callers come before it on the link line.
  list(REVERSE layers)
  add_library(quarne INTERFACE)
  target_link_libraries(quarne INTERFACE ${layers})
  add_library(quarne::quarne ALIAS quarne)
  install(TARGETS quarne EXPORT quarne-targets)

  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quarne)
  install(EXPORT quarne-targets NAMESPACE quarne:: DESTINATION ${package_dir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarne-config.cmake.in
    ${PROJECT_BINARY_DIR}/quarne-config.cmake INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarne-config-version.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/quarne-config.cmake
                ${PROJECT_BINARY_DIR}/quarne-config-version.cmake
          DESTINATION ${package_dir})
endfunction()
