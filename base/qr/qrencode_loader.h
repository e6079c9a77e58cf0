// libqrencode, loaded on first use (like libcurl and libarchive), so that
// starting qv for any other verb, above all an agent's hook, never pays for
// loading it and its dependencies.
#pragma once

#include <qrencode.h>

namespace base::qrencode {

struct Api {
  QRcode* (*encode_string)(const char*, int, QRecLevel, QRencodeMode, int);
  void (*free)(QRcode*);
};

// The loaded library; null when it cannot be loaded.
const Api* api();

}  // namespace base::qrencode
