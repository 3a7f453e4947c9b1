// The process-wide debug log and the lock functions built on critical sections.
#pragma once

#include <ctime>

#include "platform/Win32.h"

// Opens the log's output: flags bit 0 a file (fileName, or the module's name
// with ".txt"), bit 1 the debugger output. Returns 0 (also when a file is
// already open, which then stays in use); -1 the module's name cannot be had
// (or is longer than MAX_PATH); -2 it holds no '.'; -3 the file cannot be opened.
int OpenDebugLog(HMODULE module, unsigned flags, const char* fileName);
void CloseDebugLog();
void DebugLog(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetDebugLevel(unsigned level);
unsigned GetDebugLevel();
// Test seam: the clock the banner reads (null: time()).
void SetDebugLogClock(time_t (*clock)());
unsigned SetHexDumpLimit(unsigned count);
void HexDump(const unsigned char* data, unsigned length, const char* title);
void HexDumpLine(const unsigned char* data, unsigned length, const char* title);

// A lock is an opaque heap block holding one recursive critical section.
typedef void* LOCK;
LOCK CreateLock();
void DestroyLock(LOCK lock);
void Lock(LOCK lock);
int Unlock(LOCK lock);

// The source file's name for "[%s:%d]" prefixes, without its directories.
#define QB_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
