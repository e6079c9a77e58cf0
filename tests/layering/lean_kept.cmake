# a.h includes of qv_b only what the facade names.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_FACADES "qv_a>qv_b:qv/b/b.h")
set(LAYERING_LEAN "qv/a/a.h:qv_b")
