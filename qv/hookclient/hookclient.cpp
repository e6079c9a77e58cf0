#include "qv/hookclient/hookclient.h"

namespace qv::hookclient {

base::Status Run(const std::vector<std::string>&, std::FILE*) {
  return base::fail("qv hook is not built yet");
}

}  // namespace qv::hookclient
