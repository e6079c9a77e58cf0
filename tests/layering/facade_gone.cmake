# A facade header that is not there is a fault, as is a facade on no package.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_FACADES "qv_a>qv_c:qv/c/c.h|qv/c/gone.h;qv_a>qv_z:qv/z/tab.h")
