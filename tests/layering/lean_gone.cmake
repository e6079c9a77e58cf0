# A lean header that is not there.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_LEAN "qv/a/gone.h:qv_b")
