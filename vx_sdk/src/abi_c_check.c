#include "vx/vx_abi.h"
