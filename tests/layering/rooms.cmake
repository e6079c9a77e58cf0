# x names y; x/sub reaches x as the room above it.
include(${CMAKE_CURRENT_LIST_DIR}/room_packages.cmake)
set(LAYERING_qv_r_ROOMS "x>y")
