// Switches the debug log on or off from an operation's configuration: Misc
// Verbose "Yes" (any case) logs everything, to the LogFile (appended to) or,
// when that is empty, to the debugger output; anything else switches the
// level to 0. A log file once opened stays open.
#pragma once

class QuickbindConfig;

// Then writes the version banner and "<operation> Entered: <configPath>".
void SteerDebugLog(const QuickbindConfig& config, const char* operation, const char* configPath);
