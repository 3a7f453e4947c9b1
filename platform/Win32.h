// The one gateway through which the system's code reaches the Win32 stand-ins.
#pragma once

#include "platform/win32_types.h"
#include "platform/win32_base.h"
