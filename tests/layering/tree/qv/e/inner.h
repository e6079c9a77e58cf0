#pragma once

#include "qv/b/b.h"
#include "qv/e/deeper.h"
