#include "qv/usage/statusline.h"

namespace qv::usage {

int RunStatusline(const std::string&, std::FILE*, std::FILE*, std::FILE* err) {
  std::fputs("qv statusline is not built yet\n", err);
  return 1;
}

}  // namespace qv::usage
