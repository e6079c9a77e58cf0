# qv_c declares the package that uses it.
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
set(LAYERING_LINKS_qv_a qv_b)
set(LAYERING_LINKS_qv_b qv_c)
set(LAYERING_LINKS_qv_c qv_a)
