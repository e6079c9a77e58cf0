# A room that names a room below it closes a cycle with that room's way up.
include(${CMAKE_CURRENT_LIST_DIR}/room_packages.cmake)
set(LAYERING_qv_r_ROOMS "x>y;x>x/sub")
