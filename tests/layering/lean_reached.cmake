# e.h reaches qv_b and qv_c through the headers of its own package it
# includes (deeper.h includes inner.h back, which is followed once); of
# qv_c its entry names c.h alone, which it includes itself.
include(${CMAKE_CURRENT_LIST_DIR}/layered.cmake)
list(APPEND LAYERING_PACKAGES qv_e)
set(LAYERING_qv_e_PREFIX "qv/e/")
set(LAYERING_qv_e_DIRS "tree/qv/e")
set(LAYERING_LINKS_qv_e qv_b)
set(LAYERING_LEAN "qv/e/e.h:qv_b|qv_c=qv/c/c.h")
