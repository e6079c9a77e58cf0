# a.h may name qv_b only through the facade's headers, which b.h is not.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_FACADES "qv_a>qv_b:qv/b/tab.h")
set(LAYERING_LEAN "qv/a/a.h:qv_b")
