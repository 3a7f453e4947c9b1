// Process-wide state of the environment, shared by its files (env_*.cpp).
#pragma once

#include <string>

#include "mail/env/env.h"

namespace envstate {

extern char* userName;  // set once by env_init
extern char* homeDir;
extern char* sysInbox;  // computed on first use
extern char* newsFile;  // computed on first get
extern mailusername_t userNameFn;
extern long noTimeZones;  // rfc822_date leaves the zone-name comment out
extern long listMaxLevel;
extern blocknotify_t blockNotify;
extern long loginTrials;       // server-side password checks left
extern long notLoggedIn;       // a server that runs without a login
extern time_t (*clockHook)();  // null: the system clock

// 1 when the platform is Windows NT, computed once.
bool isNT();
// The environment variable SystemDrive, or "C:" when missing or empty.
std::string defaultDrive();
// Drops one trailing "/" or "\".
std::string withoutTrailingSeparator(std::string path);
// The current time for the date texts.
time_t now();

// Back to the state of a new process, for tests (env_server.cpp).
void resetServer();

}  // namespace envstate
