# The same cycle with its closing edge allowed while it lasts.
include(${CMAKE_CURRENT_LIST_DIR}/cycle.cmake)
set(LAYERING_ALLOWED "qv_c>qv_a")
