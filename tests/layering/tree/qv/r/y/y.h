#pragma once

#include "qv/r/r.h"
