// The caption the export's dialogs share: "Telvane Carrovex 3.1".
#pragma once

#include "platform/Win32.h"

// Rebuilds the title; each dialog that shows it calls this as it opens.
void BuildDialogTitle();
// The title as last built (empty before).
const WString& DialogsTitle();
