#include "qv/docs/dirs.h"

#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::docs {

std::string FlatDir() {
  return base::join(home::Dir(), "docs");
}

std::string OutboxDir() {
  return base::join(home::Dir(), "outbox");
}

std::string Dir() {
  return FlatDir();
}

}  // namespace qv::docs
