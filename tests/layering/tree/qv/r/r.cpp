#include "qv/r/r.h"
