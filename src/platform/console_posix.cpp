#include <iostream>

#include "platform/console.h"

namespace vorrin::platform {

std::ostream& standard_output() { return std::cout; }

}  // namespace vorrin::platform
