# Every include within what its package declares, transitively.
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
set(LAYERING_LINKS_qv_a qv_b)
set(LAYERING_LINKS_qv_b qv_c)
