// The registries of drivers and authenticators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/access/mail.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/TestDrivers.h"

namespace {

// Links test drivers and authenticators into the mail library's registries and checks the order of
// both lists, lookup by number and by name, server-side login, and switching entries off and on.
// DriverNames and AuthNames read the registries back as plain name lists, so a test can compare a
// whole list at once. The records are shared objects at namespace scope that linking and disabling
// change in place. The expected lists and numbers therefore hold only for a test that starts with
// empty registries and unaltered records.
std::vector<std::string> DriverNames() {
    std::vector<std::string> names;
    int guard = 0;
    // The guard ends the walk after 100 entries, so a list that a second link had turned into a
    // cycle fails the comparison instead of hanging the test.
    for (auto* d = static_cast<DRIVER*>(mail_parameters(nullptr, GET_DRIVERS, nullptr));
         d && guard < 100; d = d->next, ++guard)
        names.push_back(d->name);
    return names;
}

std::vector<std::string> AuthNames() {
    std::vector<std::string> names;
    // Authenticator numbers start at 1 and run without gaps, so the first null marks the end of
    // the list.
    for (unsigned long i = 1; AUTHENTICATOR* a = mail_lookup_auth(i); ++i) {
        names.push_back(a->name);
        if (i > 100)
            break;
    }
    return names;
}

long Client(authchallenge_t, authrespond_t, const char*, NETMBX*, void*, unsigned long*, char*) {
    return 1;
}
// The fixed answer lets a test tell that mail_auth reached this function and handed its result
// back.
char* Server(authresponse_t, int, char*[]) {
    return const_cast<char*>("joe");
}
// A check for auth_link to consult: a result of 0 keeps the authenticator out of the list.
long Refuse() {
    return 0;
}
long Accept() {
    return 1;
}

DRIVER imap = mailtest::MakeDriver("imap", 0);
DRIVER dummy = mailtest::MakeDriver("dummy", DR_LOCAL);
AUTHENTICATOR md5 = mailtest::MakeAuthenticator("CRAM-MD5", AU_SECURE, Accept, Client, Server);
// The null last argument leaves PLAIN without a server side, so mail_auth finds nothing to run for
// it.
AUTHENTICATOR plain = mailtest::MakeAuthenticator("PLAIN", AU_AUTHUSER, Accept, Client, nullptr);
// LOGIN has no check function at all, and is linked all the same.
AUTHENTICATOR login = mailtest::MakeAuthenticator("LOGIN", 0, nullptr, Client, Server);

// The order of these calls fixes the expected numbers: CRAM-MD5 is 1, PLAIN 2 and LOGIN 3.
void LinkAsASessionDoes() {
    mail_link(&imap);
    mail_link(&dummy);
    auth_link(&md5);
    auth_link(&plain);
    auth_link(&login);
}

TEST(DriversTest, LinkingTwiceLeavesTheListsAsAfterTheFirst) {
    LinkAsASessionDoes();
    const std::vector<std::string> drivers = {"imap", "dummy"};
    const std::vector<std::string> auths = {"CRAM-MD5", "PLAIN", "LOGIN"};
    EXPECT_EQ(drivers, DriverNames());
    EXPECT_EQ(auths, AuthNames());
    LinkAsASessionDoes();
    EXPECT_EQ(drivers, DriverNames());
    EXPECT_EQ(auths, AuthNames());
    // Relinking one alone neither drops the others nor makes a cycle.
    mail_link(&imap);
    mail_link(&dummy);
    auth_link(&md5);
    auth_link(&login);
    EXPECT_EQ(drivers, DriverNames());
    EXPECT_EQ(auths, AuthNames());
}

TEST(DriversTest, AnAuthenticatorWhoseCheckRefusesIsNotLinked) {
    AUTHENTICATOR refused = mailtest::MakeAuthenticator("X-REFUSED", 0, Refuse, Client, nullptr);
    auth_link(&md5);
    auth_link(&refused);
    auth_link(&plain);
    // The refused entry takes no number: PLAIN, linked after it, is 2, and 3 is already past the
    // end.
    const std::vector<std::string> expected = {"CRAM-MD5", "PLAIN"};
    EXPECT_EQ(expected, AuthNames());
    EXPECT_EQ(nullptr, mail_lookup_auth(0));
    EXPECT_EQ(nullptr, mail_lookup_auth(3));
}

TEST(DriversTest, LookupByNameHonoursFlagsAndClientSides) {
    LinkAsASessionDoes();
    // The result is the position in the list, found without regard to case; 0 means no match.
    EXPECT_EQ(1u, mail_lookup_auth_name("cram-md5", 0));
    EXPECT_EQ(2u, mail_lookup_auth_name("Plain", 0));
    EXPECT_EQ(3u, mail_lookup_auth_name("LOGIN", 0));
    EXPECT_EQ(0u, mail_lookup_auth_name("GSSAPI", 0));
    EXPECT_EQ(1u, mail_lookup_auth_name("CRAM-MD5", AU_SECURE));
    EXPECT_EQ(0u, mail_lookup_auth_name("PLAIN", AU_SECURE)) << "/secure: only CRAM-MD5";
    EXPECT_EQ(2u, mail_lookup_auth_name("PLAIN", AU_AUTHUSER)) << "/authuser: only PLAIN";
    EXPECT_EQ(0u, mail_lookup_auth_name("LOGIN", AU_AUTHUSER));

    // Disabling returns the record it found and clears both its client and server side; an unknown
    // name returns null.
    EXPECT_EQ(&login, mail_parameters(nullptr, DISABLE_AUTHENTICATOR, const_cast<char*>("login")));
    EXPECT_EQ(0u, mail_lookup_auth_name("LOGIN", 0)) << "no client side any more";
    EXPECT_EQ(nullptr, login.server);
    EXPECT_EQ(nullptr, mail_parameters(nullptr, DISABLE_AUTHENTICATOR, const_cast<char*>("X")));
}

TEST(DriversTest, ServerSideAuthentication) {
    LinkAsASessionDoes();
    EXPECT_STREQ("joe", mail_auth("cram-md5", nullptr, 0, nullptr));
    EXPECT_STREQ("joe", mail_auth("LOGIN", nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, mail_auth("PLAIN", nullptr, 0, nullptr)) << "no server side";
    EXPECT_EQ(nullptr, mail_auth("NONE", nullptr, 0, nullptr));
}

TEST(DriversTest, EnableAndDisableDriversByName) {
    LinkAsASessionDoes();
    EXPECT_EQ(&dummy, mail_parameters(nullptr, DISABLE_DRIVER, const_cast<char*>("DUMMY")));
    // Disabling sets one flag bit and must leave the others, here DR_LOCAL, as they were.
    EXPECT_TRUE(dummy.flags & DR_DISABLE);
    EXPECT_TRUE(dummy.flags & DR_LOCAL);
    EXPECT_EQ(&dummy, mail_parameters(nullptr, ENABLE_DRIVER, const_cast<char*>("dummy")));
    EXPECT_FALSE(dummy.flags & DR_DISABLE);
    EXPECT_TRUE(dummy.flags & DR_LOCAL);
    EXPECT_EQ(nullptr, mail_parameters(nullptr, ENABLE_DRIVER, const_cast<char*>("mbx")));
    EXPECT_EQ(&imap, mail_parameters(nullptr, GET_DRIVER, const_cast<char*>("imap")));
    EXPECT_EQ(nullptr, mail_parameters(nullptr, GET_DRIVER, nullptr));
}

}  // namespace
