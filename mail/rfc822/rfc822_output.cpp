// The streaming RFC 822 writer: header lines of the extended envelope in
// their fixed order, the MIME block, then the body; and the header's string
// form.
#include <cstring>

#include "mail/rfc822/rfc822_output_private.h"

namespace {

// Hands pieces to the output callback until it refuses one.
class Output {
  public:
    Output(soutr_t f, void* s) : f_(f), s_(s) {}
    bool put(const std::string& text) {
        if (ok_ && !text.empty() && !f_(s_, text.c_str()))
            ok_ = false;
        return ok_;
    }
    bool ok() const { return ok_; }

  private:
    soutr_t f_;
    void* s_;
    bool ok_ = true;
};

struct Header {
    const char* prefix;  // "ReSent-" for a resent message
    std::string line(const char* name, const char* text) const {
        return std::string(prefix) + name + ": " + text + "\r\n";
    }
};

// The remail text loses the empty line it ends with.
std::string remail_text(const char* remail) {
    std::string text = remail;
    size_t n = text.size();
    if (n > 4 && text[n - 4] == '\r')
        text.resize(n - 2);
    return text;
}

// The last piece of a header: the MIME block when there is a body (and the
// message is not resent), then the empty line.
std::string header_end(ENVELOPE* env, BODY* body) {
    std::string text;
    if (body && !env->remail) {
        text = "MIME-Version: 1.0\r\n";
        rfc822_write_body_header(text, body);
    }
    return text + "\r\n";
}

struct TextField {
    const char* name;
    char* ENVELOPE::*field;
};

// The extended headers after References, in their order; X-Mailer, which
// only the streaming writer writes, comes last.
const TextField kExtended[] = {
    {"X-Priority", &ENVELOPE::x_priority},
    {"X-Message-Flag", &ENVELOPE::x_message_flag},
    {"X-Message-Followup-Color", &ENVELOPE::x_message_followup_color},
    {"X-Message-Completed", &ENVELOPE::x_message_completed},
    {"Organization", &ENVELOPE::organization},
    {"X-MS-TNEF-Correlator", &ENVELOPE::x_ms_tnef_correlator},
    {"Disposition-Notification-To", &ENVELOPE::disposition_notification_to},
    {"Return-Receipt-To", &ENVELOPE::return_receipt_to},
};

const TextField kThread[] = {
    {"In-Reply-To", &ENVELOPE::in_reply_to},
    {"Message-ID", &ENVELOPE::message_id},
    {"Followup-to", &ENVELOPE::followup_to},
    {"References", &ENVELOPE::references},
};

const char kUndisclosed[] = "To: undisclosed recipients: ;\r\n";

// Writes the header through one of two line writers: text(name, value) and
// addresses(name, list). Shared by the streaming and the string form so that
// both keep one order.
template <typename Text, typename Addresses, typename Raw>
void header_lines(ENVELOPE* env, bool streaming, Text text, Addresses addresses, Raw raw) {
    if (env->remail)
        raw(remail_text(env->remail));
    if (streaming && env->extra_headers)
        raw(std::string(env->extra_headers));
    text("Newsgroups", env->newsgroups);
    text("Date", env->date);
    addresses("From", env->from);
    addresses("Sender", env->sender);
    addresses("Reply-To", env->reply_to);
    text("Subject", env->subject);
    if (env->bcc && !env->to && !env->cc)
        raw(std::string(kUndisclosed));
    addresses("To", env->to);
    addresses("cc", env->cc);
    if (env->write_bcc)
        addresses("bcc", env->bcc);
    for (const TextField& t : kThread)
        text(t.name, env->*t.field);
    for (const TextField& t : kExtended)
        text(t.name, env->*t.field);
    if (streaming)
        text("X-Mailer", env->x_mailer);
}

}  // namespace

long rfc822_output_header_stream(ENVELOPE* env, BODY* body, soutr_t f, void* s) {
    Output out(f, s);
    ENVELOPE none{};
    if (!env)
        env = &none;
    {
        Header h{env->remail ? "ReSent-" : ""};
        auto raw = [&](const std::string& t) { out.put(t); };
        auto text = [&](const char* name, const char* value) {
            if (value)
                out.put(h.line(name, value));
        };
        auto addresses = [&](const char* name, ADDRESS* adr) {
            if (!adr)
                return;
            out.put(std::string(h.prefix) + name + ": ");
            // The running length of the list's pieces is never reset: once
            // past 78, every further piece begins a continuation line.
            size_t total = 0;
            for (const std::string& piece : rfc822out::address_pieces(adr, true)) {
                total += piece.size();
                if (total > 78)
                    out.put("\r\n    ");
                out.put(piece);
            }
            out.put("\r\n");
        };
        header_lines(env, true, text, addresses, raw);
        out.put(header_end(env, body));
    }
    return out.ok() ? 1 : 0;
}

void rfc822_header(std::string& dst, ENVELOPE* env, BODY* body) {
    ENVELOPE none{};
    if (!env)
        env = &none;
    Header h{env->remail ? "ReSent-" : ""};
    auto raw = [&](const std::string& t) { dst += t; };
    auto text = [&](const char* name, const char* value) {
        if (value)
            dst += h.line(name, value);
    };
    auto addresses = [&](const char* name, ADDRESS* adr) {
        if (!adr)
            return;
        size_t base = dst.size();
        dst += std::string(h.prefix) + name + ": ";
        rfc822_write_address_full(dst, adr, &base);
        dst += "\r\n";
    };
    header_lines(env, false, text, addresses, raw);
    dst += header_end(env, body);
}

long rfc822_output(char* t, ENVELOPE* env, BODY* body, soutr_t f, void* s, long ok8bit) {
    if (rfc822out_t r =
            reinterpret_cast<rfc822out_t>(mail_parameters(nullptr, GET_RFC822OUTPUT, nullptr)))
        return r(t, env, body, f, s, ok8bit);
    if (ok8bit)
        rfc822_encode_body_8bit(env, body);
    else
        rfc822_encode_body_7bit(env, body);
    // A refused piece anywhere means the message was not written whole.
    if (!rfc822_output_header_stream(env, body, f, s))
        return 0;
    return body ? rfc822_output_body(body, f, s) : 1;
}
