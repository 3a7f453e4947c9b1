// State of the TLS module shared by its files (ssl_init.cpp, ssl_start.cpp,
// ssl_client.cpp): written once by ssl_onceonlyinit, read afterwards.
#pragma once

#include "mail/net/ssl.h"

namespace sslstate {

extern PSecurityFunctionTableA sft;  // null: TLS is unavailable
extern ULONG maxToken;               // of the SChannel package

// crypt32's functions; certificates are checked only when all are present.
extern decltype(&CertGetCertificateChain) getChain;
extern decltype(&CertVerifyCertificateChainPolicy) verifyPolicy;
extern decltype(&CertFreeCertificateChain) freeChain;
extern decltype(&CertNameToStrA) nameToStr;
extern decltype(&CertFreeCertificateContext) freeCert;

bool certificateFunctions();

}  // namespace sslstate
