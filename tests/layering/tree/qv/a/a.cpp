#include "qv/a/a.h"

#include <string>

#include "qv/c/c.h"
