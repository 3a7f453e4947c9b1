// The multimedia timer: a callback on a thread of the timer's own, once or
// every period.
#pragma once

#include "platform/base/win32_base.h"

typedef UINT MMRESULT;
typedef void(CALLBACK* LPTIMECALLBACK)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1,
                                       DWORD_PTR dw2);

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
#define TIMERR_NOERROR 0
#define MMSYSERR_INVALPARAM 11

// Returns the timer's id, or 0 when it cannot be started. The first call
// comes after delay milliseconds (at least 1); resolution is not used.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT event);
// Stops the timer and waits for a callback in progress, unless called from
// that callback. MMSYSERR_INVALPARAM for an id that is not running.
MMRESULT timeKillEvent(UINT timerId);
