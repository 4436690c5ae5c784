# The board itself (record, memory maps, frame, state) and the adapter with
# its descriptors, added to krv_board; the program `korvath`, the board with
# the frontend.
target_sources(krv_board PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_state.cpp)
target_link_libraries(krv_board PUBLIC krv_video krv_m68000 krv_z80 krv_sound)

include(${CMAKE_SOURCE_DIR}/cmake/licenses.cmake)

add_executable(korvath ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(korvath PRIVATE krv_board krv_frontend)
krv_ship_licenses(korvath)
