// The export's translations, the default mail program check, and folder names
// made fit for the server.
#pragma once

#include <string>

// Loads the language libraries from the installation directory and selects
// Office's language; silently does nothing when the installation is not found.
void LoadLanguageSupport();
// Whether the machine's default mail program is "Microsoft Outlook".
bool IsMicrosoftOutlookDefaultEmailClient();
// Replaces each of / \ [ ] ( ) * ? " < > | in name by "_".
void SanitizeFolderName(std::string& name);
