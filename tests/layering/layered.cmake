# Every include within what its package declares, transitively; qv_a, at
# the top, depends on others and nothing depends on it.
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
set(LAYERING_LINKS_qv_a qv_b)
set(LAYERING_LINKS_qv_b qv_c)
set(LAYERING_TOP qv_a)
