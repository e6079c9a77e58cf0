#pragma once

#include "qv/b/b.h"
