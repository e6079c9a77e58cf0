#pragma once

#include "qv/c/c.h"
