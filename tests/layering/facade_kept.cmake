# A facade that names every header qv_a includes of qv_c holds.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_FACADES "qv_a>qv_c:qv/c/tab.h|qv/c/c.h")
