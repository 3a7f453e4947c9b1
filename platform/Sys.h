// Gateway to the stand-ins that the mail toolkit's system services use: the
// event log, byte-range file locks and console keys.
#pragma once

#include "platform/Win32.h"
#include "platform/base/win32_eventlog.h"
#include "platform/base/win32_filelock.h"
#include "platform/base/win32_console.h"
