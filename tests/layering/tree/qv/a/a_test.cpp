#include "qv/a/a.h"

#include "qv/d/d.h"
