# a.h, which most of qv_a includes, may not include qv_b's headers: its
# include of b.h is refused (a.cpp's of c.h is not held to it).
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_LEAN "qv/a/a.h:qv_b|qv_c")
