// The 8-byte Blowfish keys and IVs under which passwords are stored for the
// Arcwell Connector and for the LDAP address book. They are settings of the
// installation, kept as REG_BINARY values of exactly 8 bytes under each
// provider's key in HKEY_LOCAL_MACHINE; the library carries no key of its own
// and never logs one.
#pragma once

// The maker's key, whose values serve the connector's configuration file.
#define CONNECTOR_KEY_PATH "Software\\Telvane, Inc\\Arcwell Connector"
// The LDAP address-book provider's key.
#define LDAP_PROVIDER_KEY_PATH "Software\\Telvane, Inc\\Telvane LDAP Address Book for Outlook"
#define PASSWORD_KEY_VALUE "PasswordKey"
#define PASSWORD_IV_VALUE "PasswordIV"

struct PasswordKey {
    unsigned char key[8];
    unsigned char iv[8];
};

// Reads both values of HKEY_LOCAL_MACHINE\keyPath. False, with key wiped,
// when either is missing, unreadable, not REG_BINARY or not 8 bytes long.
bool ReadPasswordKey(const char* keyPath, PasswordKey& key);
void WipePasswordKey(PasswordKey& key);
