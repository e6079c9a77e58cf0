# The rooms without edges: x may not include y.
include(${CMAKE_CURRENT_LIST_DIR}/room_packages.cmake)
set(LAYERING_qv_r_ROOMS "x;y")
