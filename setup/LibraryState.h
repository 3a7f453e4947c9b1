// What the library records when a process loads it, read by the operations.
// Written only by DllMain, before any operation runs; not guarded.
#pragma once

#include "platform/Win32.h"
#include "setup/InstallationKeys.h"

// The library's own module (dialog resources, the log's default file name).
HINSTANCE LibraryModule();
// Outlook's major version and build (the third part of its file version); 0
// when Outlook is not installed.
unsigned OutlookMajorVersion();
unsigned OutlookBuild();
// The key and IV for the passwords of the connector's configuration file, as
// the installation configures them; null when it configures none.
const PasswordKey* ConnectorPasswordKey();

// The library's entry: process attach records the above and readies the
// debug log (switched off); process detach closes the log. Always TRUE. The
// shared library calls it from its ELF constructor and destructor; tests call
// it to start the library up again.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
