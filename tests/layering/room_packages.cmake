# The made-up package of tree/qv/r: its root and the rooms x, x/sub and y,
# where x's file includes y's header and x/sub's includes x's. Each case's
# graph says which edges between the rooms it declares.
set(LAYERING_PACKAGES qv_r)
set(LAYERING_qv_r_PREFIX "qv/r/")
set(LAYERING_qv_r_DIRS "tree/qv/r;tree/qv/r/x;tree/qv/r/x/sub;tree/qv/r/y")
