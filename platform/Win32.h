// The one gateway through which the system's code reaches the Win32 stand-ins.
#pragma once

#include "platform/win32_types.h"
#include "platform/win32_base.h"
#include "platform/win32_registry.h"
#include "platform/win32_file.h"
#include "platform/win32_version.h"
#include "platform/win32_time.h"
#include "platform/win32_window.h"
#include "platform/win32_gdi.h"
#include "platform/win32_dialog.h"
#include "platform/win32_codepage.h"
#include "platform/win32_com.h"
#include "platform/win32_format.h"
#include "platform/win32_module.h"
#include "platform/win32_locale.h"
#include "platform/win32_account.h"
#include "platform/win32_mmtimer.h"
