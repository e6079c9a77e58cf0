#pragma once

#include "qv/c/c.h"
#include "qv/e/inner.h"
