# qv_a knows qv_c only through its tab header: a.cpp's include of c.h is
# refused. qv_a's tests are not held to a facade: a_test.cpp may include
# qv_d's d.h though qv_a knows qv_d only through its tab.h.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
set(LAYERING_FACADES "qv_a>qv_c:qv/c/tab.h;qv_a>qv_d:qv/d/tab.h")
