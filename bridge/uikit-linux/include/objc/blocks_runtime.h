// SPDX-License-Identifier: MIT
// GNUstep's Foundation looks for the blocks runtime under this name; on Debian it is
// libBlocksRuntime's.
#include <Block.h>
