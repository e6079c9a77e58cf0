// What closing a session or one of its windows would end (GET /api/close).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wire/close.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/close.h).
using RunningProgram = base::wire::CloseRunning;
using CloseWindow = base::wire::CloseWindow;
using ClosePreview = base::wire::ClosePreview;

}  // namespace desktop::records
