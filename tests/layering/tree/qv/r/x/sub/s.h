#pragma once

#include "qv/r/x/x.h"
