# qv_b includes qv_c's header without declaring it; qv_a reaches qv_c only
# through qv_b, so its include fails too.
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
set(LAYERING_LINKS_qv_a qv_b)
