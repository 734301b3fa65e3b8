#include "common/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace orl {

void fatal_stop(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace orl
