// The headers nearly every file of the tree parses: compiled once per build
// (see cmake/pch.cmake) and handed to each target. Only headers go here, no
// declarations or macros of our own, so that a file means the same with it or
// without it; every file still includes what it uses. json_instances.h's
// declarations only say where nlohmann's reader and writer are compiled.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_instances.h"
