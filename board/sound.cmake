# The sound chips (MSM6295, YM2151 device over our engine) and the streams and mix.
add_library(krv_sound STATIC
  ${CMAKE_CURRENT_LIST_DIR}/msm6295.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ym2151_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_stream.cpp)
target_include_directories(krv_sound PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(krv_sound PUBLIC krv_base krv_scheduler krv_opm)
