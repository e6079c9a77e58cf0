# The made-up packages of tree/: qv_a uses qv_b, which uses qv_c; the tests
# of qv_a use qv_d too. Each case's graph says what each one declares.
set(LAYERING_PACKAGES qv_a qv_b qv_c qv_d)
foreach(p a b c d)
  set(LAYERING_qv_${p}_PREFIX "qv/${p}/")
  set(LAYERING_qv_${p}_DIRS "tree/qv/${p}")
endforeach()
set(LAYERING_qv_a_TEST qv_a_test)
set(LAYERING_LINKS_qv_a_test "qv_a;qv_d")
