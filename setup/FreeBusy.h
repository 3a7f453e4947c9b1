// Outlook's Internet free/busy options and the free/busy server's web-publishing
// site, written into the current user's registry in the layout of the
// installed Outlook (8 from build 5, 9 to 11).
#pragma once

class QuickbindConfig;

// 0 on success, and when the FreeBusy section names neither URL (whatever
// Outlook is installed); 1 for an Outlook whose layout is not known, a missing
// ReadURL, a URL that cannot be split, or no memory; otherwise the Windows
// error code of the registry call that failed. Every failure is logged; values
// written before it stay.
int SetupFreeBusy(QuickbindConfig* config);
