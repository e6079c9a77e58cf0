#include "qv/r/x/x.h"

#include "qv/r/y/y.h"
