// What the IMAP driver's tests share: the driver, the authenticators and TLS
// linked once per process, time-bounded reads, the names of a test server's
// mailboxes, and an in-memory message for appends.
#pragma once

#include <string>

#include "mail/auth/auth.h"
#include "mail/imap/imap_driver.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"
#include "mail/net/ssl.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

namespace mailtest {

// Links the IMAP driver, CRAM-MD5, PLAIN and LOGIN (in that order) and TLS;
// reads give up after readTimeout seconds so that no test waits for ever.
inline void LinkImapDriver(long readTimeout = 10) {
    static bool linked = false;
    if (!linked) {
        mail_link(&imapdriver);
        auth_link(&auth_md5);
        auth_link(&auth_pla);
        auth_link(&auth_log);
        ssl_onceonlyinit();
        linked = true;
    }
    mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(readTimeout));
    // As the application has it: the name as configured, not the peer's
    // reverse-lookup name.
    mail_parameters(nullptr, SET_SASLUSESPTRNAME, nullptr);
    // The local subscription list lives in the test's own state folder.
    static std::string home;
    home = qbtest::StateDir();
    mail_parameters(nullptr, SET_HOMEDIR, const_cast<char*>(home.c_str()));
}

// "{host:port/imap<switches>}mailbox".
inline std::string ImapName(const std::string& host, int port, const std::string& switches,
                            const std::string& mailbox = "INBOX") {
    return "{" + host + ":" + std::to_string(port) + "/imap" + switches + "}" + mailbox;
}

// A STRING over text (which must outlive it).
inline void TextString(STRING* s, const std::string& text) {
    *s = STRING();
    string_init(s, &mail_string, const_cast<char*>(text.data()), text.size());
}

// A small message with CR LF line ends.
inline std::string SmallMessage(const std::string& subject, const std::string& body = "Hello.") {
    return "From: Ann Example <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject +
           "@example.com>\r\nDate: Mon, 7 Dec 2026 10:00:00 "
           "+0000\r\n\r\n" +
           body + "\r\n";
}

// Closes a stream at the end of a scope.
struct StreamCloser {
    MAILSTREAM*& stream;
    ~StreamCloser() {
        if (stream)
            stream = mail_close(stream);
    }
};

}  // namespace mailtest
