# Shared build helpers: tests, and the subset of tests rebuilt under the sanitizers.

# krv_add_subdirs(): add every direct sub-folder that has a CMakeLists.txt.
function(krv_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# krv_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [SANITIZE] [TIMEOUT s])
# A GoogleTest binary whose cases ctest lists one by one. SANITIZE marks the
# bad-input tests that CI also runs in the address/undefined sanitizer build.
function(krv_add_test name)
  cmake_parse_arguments(T "SANITIZE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY KRV_SANITIZE_TARGETS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # An empty LABELS value would swallow the next property name, and test
  # discovery passes one label only: a second is lost, so it is refused here (a
  # folder's own label goes on the folder, as its LABELS directory property).
  set(props TIMEOUT ${T_TIMEOUT})
  list(LENGTH labels label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${name}: one label per test binary (${labels})")
  endif()
  if(labels)
    list(APPEND props LABELS ${labels})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# Tests that are not GoogleTest binaries (runners over data) can join the
# sanitizer set by hand with this.
function(krv_mark_sanitize target)
  set_property(GLOBAL APPEND PROPERTY KRV_SANITIZE_TARGETS ${target})
endfunction()

function(krv_finish_sanitize_target)
  get_property(targets GLOBAL PROPERTY KRV_SANITIZE_TARGETS)
  add_custom_target(sanitize_tests)
  if(targets)
    add_dependencies(sanitize_tests ${targets})
  endif()
endfunction()
