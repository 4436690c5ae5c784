# The board itself (record, memory maps, frame, state) and the adapter with
# its descriptors, added to krv_board; the program `korvath`, built when the
# frontend library is in the build too.
target_sources(krv_board PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_state.cpp)
target_link_libraries(krv_board PUBLIC krv_video krv_m68000 krv_z80 krv_sound)

include(${CMAKE_SOURCE_DIR}/cmake/licenses.cmake)

# The frontend folder is added after this one, so decide at the end of the
# top-level file.
function(krv_add_korvath)
  if(TARGET krv_frontend)
    add_executable(korvath ${CMAKE_SOURCE_DIR}/board/main.cpp)
    target_link_libraries(korvath PRIVATE krv_board krv_frontend)
    krv_ship_licenses(korvath)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL krv_add_korvath)
