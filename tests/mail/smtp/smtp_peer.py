#!/usr/bin/python3
"""A receiving SMTP server for the SMTP client's tests, on 127.0.0.1: aiosmtpd
with STARTTLS (certificate and key given) and AUTH (one user and password),
both required. Writes its port to <out>/port, then each message it accepts to
<out>/<n>.eml (the content as delivered, dot-stuffing undone) and
<out>/<n>.env (the login, sender and recipients, one a line). Ends when its
standard input closes."""
import asyncio, os, ssl, sys, threading

from aiosmtpd.smtp import SMTP, AuthResult

cert, key, user, password, out = sys.argv[1:6]


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(out, str(Handler.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            auth = getattr(session, "auth_data", None)
            login = auth.login.decode() if auth is not None and hasattr(auth, "login") else str(auth)
            f.write(login + "\n" + envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == user.encode() and auth_data.password == password.encode()
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


async def main():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), tls_context=ctx, require_starttls=True, authenticator=authenticate,
                     auth_required=True, auth_require_tls=True, hostname="peer.test"),
        "127.0.0.1", 0)
    # The port goes to a file, written whole before it gets its name.
    with open(os.path.join(out, "port.tmp"), "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
    done = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)),
                     daemon=True).start()
    await asyncio.wait_for(done.wait(), 300)


asyncio.run(main())
