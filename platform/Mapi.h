// Gateway to the Extended MAPI stand-in.
#pragma once

#include "platform/Win32.h"
