# An allowed edge that is no longer declared.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_ALLOWED "qv_c>qv_a")
