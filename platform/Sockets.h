// The gateway through which the system's code reaches Windows Sockets.
#pragma once

#include "platform/sockets/winsock.h"
