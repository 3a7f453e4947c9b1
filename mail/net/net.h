// Network streams: a transport stream (TCP or TLS) paired with its driver, so
// that the protocol drivers reach either without knowing which.
#pragma once

#include "mail/access/mail.h"

// Opens the host of mb. With dv, that transport at port (mb->port when set);
// else TLS with ss at ssn/ssp when mb asks for it ("/ssl", or "/tryssl" and
// the try-TLS-first switch, which falls back to TCP when TLS cannot be had);
// else TCP. Null on failure (reported by the transport).
NETSTREAM* net_open(NETMBX* mb, NETDRIVER* dv, unsigned long port, NETDRIVER* ss, const char* ssn,
                    unsigned long ssp);
// Opens host through dv: service (a leading "*" asks for no open time-out)
// unless portoverride is given, and port (portoverride when given) with the
// NET_* flags.
NETSTREAM* net_open_work(NETDRIVER* dv, const char* host, const char* service, unsigned long port,
                         unsigned long portoverride, unsigned long flags);
// A pre-authenticated connection through dv (TCP when null); null when the
// transport offers none.
NETSTREAM* net_aopen(NETDRIVER* dv, NETMBX* mb, const char* service, char* user);

// These pass straight to the transport.
char* net_getline(NETSTREAM* stream);  // a new line (fs_give frees it), or null
long net_getbuffer(NETSTREAM* stream, unsigned long size, char* buffer);
long net_soutr(NETSTREAM* stream, const char* string);
long net_sout(NETSTREAM* stream, const char* string, unsigned long size);
char* net_host(NETSTREAM* stream);
char* net_remotehost(NETSTREAM* stream);
unsigned long net_port(NETSTREAM* stream);
char* net_localhost(NETSTREAM* stream);
// Closes the transport stream and frees stream.
void net_close(NETSTREAM* stream);
