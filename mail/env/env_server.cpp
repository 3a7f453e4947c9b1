// The server side of the environment: start-up, the alarm, waiting for input
// and the password check of a login. No operation of the system reaches it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mail/env/env_private.h"
#include "mail/net/tcp.h"
#include "platform/Win32.h"

// The CRAM-MD5 secrets lookup of the authenticators and the TLS server start
// of the TLS driver, referenced weakly so that the environment links without
// them: without the authenticators there are no secrets, so a password login
// on Windows 9x fails; without the TLS driver no TLS server starts.
char* auth_md5_pwd(const char* user) __attribute__((weak));
void ssl_server_init(const char* server) __attribute__((weak));

using namespace envstate;

namespace {

// Event-log priorities (those of the system log).
const int kLogAlert = 1;
const int kLogInfo = 6;
const int kLogMail = 2 << 3;
const int kLogPid = 0x01;

std::atomic<long> alarmCountdown{0};
serverhandler_t alarmRang = nullptr;
unsigned int loginDelay = 3;
bool privilegeTried = false;  // the privilege is asked for on the first login only

void CALLBACK clockTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    long left = alarmCountdown.load();
    while (left > 0 && !alarmCountdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1 && alarmRang)
        alarmRang();
}

void wipe(char* s) {
    if (!s)
        return;
    volatile char* p = s;
    while (*p)
        *p++ = '\0';
}

// Enables SeTcbPrivilege on the process token; false when any step fails.
bool enableTcbPrivilege() {
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES tkp{};
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    if (!LookupPrivilegeValueA(nullptr, SE_TCB_NAME, &tkp.Privileges[0].Luid))
        return false;
    tkp.PrivilegeCount = 1;
    tkp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return AdjustTokenPrivileges(token, FALSE, &tkp, 0, nullptr, nullptr) != FALSE;
}

// The password check of one trial; true when the user is logged in.
bool checkLogin(const char* user, const char* pwd, const char* authuser) {
    if (authuser && *authuser && _stricmp(authuser, user) != 0) {
        mm_log(nullptr, "Authentication id must match authorization id", MM_ERROR);
        return false;
    }
    if (isNT()) {
        if (!pwd) {
            mm_log(nullptr, "Unsupported authentication mechanism", MM_ERROR);
            return false;
        }
        const DWORD types[] = {LOGON32_LOGON_INTERACTIVE, LOGON32_LOGON_BATCH,
                               LOGON32_LOGON_SERVICE};
        for (DWORD type : types) {
            HANDLE token = nullptr;
            if (LogonUserA(user, ".", pwd, type, LOGON32_PROVIDER_DEFAULT, &token))
                return ImpersonateLoggedOnUser(token) && env_init(user, nullptr);
        }
        return false;
    }
    if (!pwd)
        return env_init(user, nullptr) != 0;  // the identity was proven already
    char* secret = auth_md5_pwd ? auth_md5_pwd(user) : nullptr;
    if (!secret)
        return false;
    bool match = strcmp(secret, pwd) == 0;
    wipe(secret);
    fs_give(&secret);
    return match && env_init(user, nullptr);
}

}  // namespace

void server_init(const char* program, const char* service, const char* sslservice,
                 serverhandler_t clkint, serverhandler_t, serverhandler_t, serverhandler_t,
                 serverhandler_t) {
    if (!isNT()) {
        bool md5 = false;
        for (unsigned long i = 1; AUTHENTICATOR* a = mail_lookup_auth(i); ++i)
            if (a->name && _stricmp(a->name, "CRAM-MD5") == 0 && a->server)
                md5 = true;
        if (!md5) {
            fatal("Can't run on Windows without MD5 database");
            return;
        }
        notLoggedIn = 1;
    }
    if (program && service && sslservice) {
        mailtk::openlog(program, kLogPid, kLogMail);
        fclose(stderr);
        long port = tcp_serverport();
        if (port >= 0) {
            winsock::servent* sv;
            if ((sv = winsock::getservbyname(service, "tcp")) &&
                port == winsock::ntohs(static_cast<winsock::u_short>(sv->s_port))) {
                mailtk::syslog(kLogInfo, "%s service init from %s", service, tcp_clientaddr());
            } else if ((sv = winsock::getservbyname(sslservice, "tcp")) &&
                       port == winsock::ntohs(static_cast<winsock::u_short>(sv->s_port))) {
                mailtk::syslog(kLogInfo, "%s SSL service init from %s", sslservice,
                               tcp_clientaddr());
                if (ssl_server_init)
                    ssl_server_init(program);
            } else {
                mailtk::syslog(kLogInfo, "port %ld service init from %s", port, tcp_clientaddr());
                if (*program == 's' && ssl_server_init)
                    ssl_server_init(program);
            }
        }
        // The standard streams are binary already here.
    }
    alarmRang = clkint;
    timeSetEvent(1000, 1000, clockTick, 0, TIME_PERIODIC);
}

long server_input_wait(long seconds) {
    winsock::fd_set readable, failed;
    readable.fd_count = failed.fd_count = 1;
    readable.fd_array[0] = failed.fd_array[0] = 0;
    winsock::timeval tmo{static_cast<LONG>(seconds), 0};
    return winsock::select(0, &readable, nullptr, &failed, &tmo) ? 1 : 0;
}

long server_login(const char* user, const char* pwd, const char* authuser, int, char*[]) {
    if (isNT() && !privilegeTried) {
        privilegeTried = true;
        if (!enableTcbPrivilege())
            return 0;
    }
    if (strlen(user) >= MAILTMPLEN || (authuser && strlen(authuser) >= MAILTMPLEN)) {
        mailtk::syslog(kLogAlert, "SYSTEM BREAK-IN ATTEMPT, host=%.80s", tcp_clienthost());
    } else if (loginTrials > 0 && checkLogin(user, pwd, authuser)) {
        return 1;
    }
    const char* what = (loginTrials-- > 0) ? "Login failure" : "Excessive login attempts";
    mailtk::syslog(kLogInfo, "%s user=%.80s host=%.80s", what, user, tcp_clienthost());
    std::this_thread::sleep_for(std::chrono::seconds(loginDelay));
    return 0;
}

long authserver_login(const char* user, const char* authuser, int argc, char* argv[]) {
    return server_login(user, nullptr, authuser, argc, argv);
}

long anonymous_login(int argc, char* argv[]) {
    return server_login("Guest", nullptr, nullptr, argc, argv);
}

void* default_blocknotify(int reason, void* data) {
    switch (reason) {
        case BLOCK_SENSITIVE:
            return reinterpret_cast<void*>(mailtk::alarm(0));
        case BLOCK_NONSENSITIVE:
            if (data)
                mailtk::alarm(reinterpret_cast<long>(data));
            return data;
        default:
            return data;
    }
}

void env_set_login_delay(unsigned int seconds) {
    loginDelay = seconds;
}

void envstate::resetServer() {
    alarmCountdown = 0;
    alarmRang = nullptr;
    loginDelay = 3;
    privilegeTried = false;
}

namespace mailtk {

long alarm(long seconds) {
    return alarmCountdown.exchange(seconds);
}

}  // namespace mailtk
