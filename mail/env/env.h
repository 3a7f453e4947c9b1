// The toolkit's environment for Windows: process-wide environment parameters,
// the user's name and home directory, local mailbox and lock file names, the
// date texts, the toolkit's pseudo-random numbers, and the server side (start-up,
// alarm, waiting for input, login).
//
// Paths built here are Windows paths; the files behind them are reached
// through the platform's path rules.
#pragma once

#include <ctime>

#include "mail/access/mail.h"

// myusername_full flags.
#define MU_LOGGEDIN 0     // a user is established
#define MU_NOTLOGGEDIN 1  // no user (or a server without a login): "SYSTEM"
#define MU_ANONYMOUS 2    // the user is "Guest"

// env_parameters (declared in mail/mail.h) answers GET_NAMESPACE,
// SET_NAMESPACE (refused), the block-notify handler, home directory, local
// host name, system inbox, user-name function, time-zone comment switch, news
// file and list depth; every other code gives null.

// ---------------------------------------------------------------------------
// Dates (env_dates.cpp), from the current local time. Each writes into date,
// which must hold MAILTMPLEN bytes.

// "Tue, 3 Jul 2007 14:05:09 +0200 (CEST)"; the comment is left out when the
// time-zone comment is switched off or the zone has no name.
void rfc822_date(char* date);
// "03 Jul 2007 14:05:09 +0200".
void rfc822_fixed_date(char* date);
// "03-Jul-2007 14:05:09 +0200", the IMAP internal-date form.
void internal_date(char* date);

// Test hook: where the date texts take the current time from (null: the
// system clock). The process's time zone (TZ) still decides local time.
void env_set_clock(time_t (*now)());

// ---------------------------------------------------------------------------
// User and home directory (env_user.cpp)

// Returns the user name ("SYSTEM" when none can be established), establishing
// the user and home directory on first use; *flags (when given) receives
// MU_LOGGEDIN, MU_NOTLOGGEDIN or MU_ANONYMOUS. The text belongs to the
// environment.
const char* myusername_full(unsigned long* flags);
inline const char* myusername() {
    return myusername_full(nullptr);
}
// The home directory, establishing the user first when needed; "" when none.
const char* myhomedir();
// Establishes the user (a copy is kept) and the home directory (kept when
// already set, else a copy of home when not empty, else win_homedir). A second
// call reports "env_init called twice!" through fatal and returns 0; 1 otherwise.
long env_init(const char* user, const char* home);
// The home directory of user's account: a new text the caller frees with
// fs_give.
char* win_homedir(const char* user);
// The system inbox's file name, computed once; belongs to the environment.
const char* sysinbox();

// ---------------------------------------------------------------------------
// Local file names (env_files.cpp), for the local mailbox drivers. Buffers
// hold MAILTMPLEN bytes; a result that would not fit is refused.

// The file of a local mailbox name into dst: "" for INBOX (the system inbox),
// else a path. Returns dst, or null for a name that maps to no file.
char* mailboxfile(char* dst, const char* name);
// dir and name joined and mapped by mailboxfile, or the home directory when
// neither is given; null when either is longer than 512 characters.
char* mailboxdir(char* dst, const char* dir, const char* name);
// Opens (creating it, mode 0600) the lock file for name in the first
// temporary directory that exists, locked with op (LOCK_*) when op is not 0;
// its name goes to lock. Returns the descriptor, or -1 (a lock that cannot be
// had closes the file again).
int lockname(char* lock, const char* fname, int op);
// Unlocks and closes a descriptor from lockname.
void unlockfd(int fd);
// The prototype stream of the default local mailbox format (env_proto.cpp).
MAILSTREAM* default_proto();

// ---------------------------------------------------------------------------
// Server side (env_server.cpp); no operation of the system reaches it.

typedef void (*serverhandler_t)();
// Starts a server: on Windows 9x it needs the CRAM-MD5 server part and runs
// without a login; logs the service's start to the system log (opened under
// program); stores clkint and starts the one-second alarm timer. The other
// handlers are not used on Windows.
void server_init(const char* program, const char* service, const char* sslservice,
                 serverhandler_t clkint, serverhandler_t kodint, serverhandler_t hupint,
                 serverhandler_t trmint, serverhandler_t staint);
// Non-zero when the standard input socket is readable or in error within
// seconds.
long server_input_wait(long seconds);
// 1 when user is logged in with password (null: the identity was proven by
// other means); authuser, when given and not empty, must name the same user.
long server_login(const char* user, const char* pwd, const char* authuser, int argc, char* argv[]);
long authserver_login(const char* user, const char* authuser, int argc, char* argv[]);
long anonymous_login(int argc, char* argv[]);
// The default block-notify handler: BLOCK_SENSITIVE stops the alarm and
// returns the seconds left; BLOCK_NONSENSITIVE restarts it with data seconds
// (when not 0); any other reason returns data.
void* default_blocknotify(int reason, void* data);

// Test hook: seconds a failed server login waits (3 unless set).
void env_set_login_delay(unsigned int seconds);

namespace mailtk {

// The C library generator's next value, seeded with the time on first use.
long random();
// Sets the alarm counter (seconds; 0 stops it) and returns the previous value.
long alarm(long seconds);

}  // namespace mailtk
