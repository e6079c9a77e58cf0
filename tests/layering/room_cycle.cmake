# x and y name each other.
include(${CMAKE_CURRENT_LIST_DIR}/room_packages.cmake)
set(LAYERING_qv_r_ROOMS "x>y;y>x")
