#pragma once

#include "qv/c/tab.h"
#include "qv/e/inner.h"
