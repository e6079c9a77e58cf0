# qv_d is linked by qv_a's test program, not by qv_a: only the test may
# include it (layered.cmake), and without the test program's link it fails.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_LINKS_qv_a_test "qv_a")
