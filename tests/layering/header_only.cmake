# A header-only include lets qv_b use qv_c's header without declaring it; one
# that no file makes is a fault.
include(${CMAKE_CURRENT_LIST_DIR}/undeclared.cmake)
set(LAYERING_LINKS_qv_a qv_b qv_c)
set(LAYERING_HEADER_ONLY "qv_b:qv/c/c.h;qv_a:qv/d/d.h")
