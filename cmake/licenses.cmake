# The licence texts of LICENSES/ go beside the program: copied into the
# program's folder of the build tree (build/LICENSES next to build/korvath)
# and installed into the folder the program is installed into.
include(GNUInstallDirs)

set(KRV_PROGRAM_DIR "${CMAKE_BINARY_DIR}" CACHE INTERNAL "Build folder of the program and its LICENSES")
file(GLOB krv_license_texts CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/LICENSES/*.txt")
list(SORT krv_license_texts)
set_property(GLOBAL PROPERTY KRV_LICENSE_TEXTS "${krv_license_texts}")
set(krv_license_copies)
foreach(text ${krv_license_texts})
  get_filename_component(name "${text}" NAME)
  list(APPEND krv_license_copies "${KRV_PROGRAM_DIR}/LICENSES/${name}")
endforeach()
add_custom_command(
  OUTPUT ${krv_license_copies}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KRV_PROGRAM_DIR}/LICENSES"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${krv_license_texts} "${KRV_PROGRAM_DIR}/LICENSES"
  DEPENDS ${krv_license_texts}
  COMMENT "Copying the licence texts beside the program"
  VERBATIM)
add_custom_target(krv_licenses ALL DEPENDS ${krv_license_copies})

# The program is built into KRV_PROGRAM_DIR and installed with the texts.
function(krv_ship_licenses target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KRV_PROGRAM_DIR}")
  add_dependencies(${target} krv_licenses)
  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  get_property(texts GLOBAL PROPERTY KRV_LICENSE_TEXTS)
  install(FILES ${texts} DESTINATION "${CMAKE_INSTALL_BINDIR}/LICENSES")
endfunction()
