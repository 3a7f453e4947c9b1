// What SetupConnector takes from its caller besides the configuration file.
#pragma once

class QuickbindConfig;

// Fills the settings the file left empty: IMAPUserName, IMAPPassword,
// SMTPUserName and SMTPPassword from their arguments; when the LDAP section
// names both a DisplayName and a ServerName, also LDAPUserName and
// LDAPPassword, RememberSmtpPassword from rememberSmtpPassword (true exactly
// for "0", any case; a null text changes nothing), and the encrypted LDAP
// password again. A null argument changes nothing.
void ApplySetupArguments(QuickbindConfig& config, const char* imapUser, const char* imapPassword,
                         const char* smtpUser, const char* smtpPassword, const char* ldapUser,
                         const char* ldapPassword, const char* rememberSmtpPassword);
