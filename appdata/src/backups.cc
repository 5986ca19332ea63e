#include "internal.h"

namespace appdata {}  // namespace appdata
