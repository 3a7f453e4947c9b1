// Commits 1,000 rebuilt messages of about 20 KB (text and HTML bodies and a
// TNEF part, as the export rebuilds an item) into a Dovecot of its own, and
// appends the same bytes through the raw client of bench/imap-append, in
// alternating rounds; then commits one message with a 50 MiB attachment in a
// child process whose peak resident memory is measured. The last line is the
// ratio of the two rates, measured in the same run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "bench/raw_append.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "mail/rfc822/rfc822_output.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "tests/support/DovecotServer.h"

namespace qbtest {
// Where the test CA of the benchmark's Dovecot writes its files (the tests'
// own harness has its own).
std::string TempDir() {
    char tmpl[] = "/tmp/qbbench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}
}  // namespace qbtest

namespace {

const int kMessages = 1000;
const int kRounds = 5;
const size_t kBigSize = 50UL * 1024 * 1024;

std::string Filler(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(n + 80);
    while (out.size() < n) {
        for (int k = 0; k < 72; ++k)
            out += static_cast<char>('a' + rng() % 26);
        out += "\r\n";
    }
    return out;
}

// Message i as the export rebuilds an item: about 20 KB once written.
void Fill(IMAPMessage& m, int i, const std::string& tnef) {
    m.setCodePage(1252);
    m.setSenderName("Bench Sender");
    m.setSubject("Rebuilt item " + std::to_string(i));
    std::string text = Filler(7000, i);
    m.setTextBody(text.data(), text.size());
    std::string html = "<html><body><pre>" + Filler(5000, i + 7) + "</pre></body></html>";
    m.setHtmlBody(html.data(), html.size());
    m.setPriority(3);
    m.setTransportHeaders(
        "Received: from mx.example.com\r\n\tby bench; Mon, 21 Dec 2026 "
        "10:00:00 +0000\r\nX-Original: kept\r\n");
    IMAPAttachment* a = m.addAttachment(true);
    a->setType(TYPEAPPLICATION);
    a->setSubtype("ms-tnef");
    a->setFileName("winmail.dat");
    a->appendData(tnef.data(), tnef.size());
}

long Append(void* context, const char* piece) {
    static_cast<std::string*>(context)->append(piece);
    return 1;
}

std::string Render(IMAPMessage& m) {
    std::string text;
    std::vector<char> scratch(0x10000);
    if (m.prepareCommit())
        rfc822_output(scratch.data(), m.getEnvelope(), m.getBody(), Append, &text, 0);
    return text;
}

std::unique_ptr<IMAP> Session(int port, const char* box, IMAPFolder** folder) {
    auto s = std::make_unique<IMAP>();
    s->setAccountSettings("alice", "secret", "127.0.0.1", static_cast<unsigned short>(port), "", 0,
                          false, false, false, false, "", "", "Bench", "bench@example.com", true,
                          120);
    if (s->open("") != 0 || s->listFolders(true, false) != 0 ||
        s->createFolder(s->getRootFolder(), box, "", 0, nullptr, false, folder, true) != 0 ||
        !*folder)
        return nullptr;
    return s;
}

// The child: one message with a 50 MiB attachment; prints its time.
int BigCommit(int port) {
    IMAPFolder* folder = nullptr;
    auto session = Session(port, "big", &folder);
    if (!session)
        return 2;
    IMAPMessage m(session.get(), folder, 0, nullptr);
    m.setSubject("big");
    m.setTextBody("50 MiB attached", 15);
    IMAPAttachment* a = m.addAttachment(false);
    a->setFileName("big.bin");
    std::string chunk(65536, '\0');
    std::mt19937 rng(1);
    for (size_t done = 0; done < kBigSize; done += chunk.size()) {
        for (char& c : chunk)
            c = static_cast<char>(rng());
        if (a->appendData(chunk.data(), chunk.size()) != 0)
            return 3;
    }
    double t0 = Now();
    bool ok = m.commit(nullptr);
    double t = Now() - t0;
    if (!ok)
        return 4;
    printf("%.3f\n", t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], "--big"))
        return BigCommit(atoi(argv[2]));
    if (!qbtest::DovecotServer::Available()) {
        fprintf(stderr, "Dovecot is not installed (scripts/install-deps installs it)\n");
        return 1;
    }
    qbtest::DovecotOptions options;
    options.acl = true;
    options.tls = false;
    // The disk is not what is measured: both clients wait for the server alike.
    options.extraConfig = "mail_fsync = never\n";
    qbtest::DovecotServer server(options);
    std::string why;
    if (!server.Start(&why)) {
        fprintf(stderr, "Dovecot did not start: %s\n", why.c_str());
        return 1;
    }
    printf("Dovecot on 127.0.0.1:%d\n", server.Port());

    bench::RawAppendClient raw;
    if (!raw.Connect(server.Port(), "alice", "secret") || !raw.Command("CREATE raw")) {
        fprintf(stderr, "raw client: %s\n", raw.Error().c_str());
        return 1;
    }
    IMAPFolder* folder = nullptr;
    auto session = Session(server.Port(), "commit", &folder);
    if (!session) {
        fprintf(stderr, "session: cannot open the server or create the folder\n");
        return 1;
    }
    std::mt19937 rng(42);
    std::string tnef(6000, '\0');
    for (char& c : tnef)
        c = static_cast<char>(rng());

    double rawTime = 0, commitTime = 0;
    size_t bytes = 0;
    const int perRound = kMessages / kRounds;
    MessageFlags seen = {0, MSGFLAG_SEEN};
    for (int round = 0; round < kRounds; ++round) {
        int base = round * perRound;
        // The raw side appends the bytes a commit writes, rendered beforehand.
        std::vector<std::string> texts;
        for (int i = base; i < base + perRound; ++i) {
            IMAPMessage m(nullptr, nullptr, 0, nullptr);
            Fill(m, i, tnef);
            texts.push_back(Render(m));
            bytes += texts.back().size();
        }
        double t0 = Now();
        for (const std::string& text : texts) {
            if (!raw.Append("raw", "\\Seen", text)) {
                fprintf(stderr, "raw append: %s\n", raw.Error().c_str());
                return 1;
            }
        }
        rawTime += Now() - t0;
        t0 = Now();
        for (int i = base; i < base + perRound; ++i) {
            IMAPMessage* m = new IMAPMessage(session.get(), folder, 0, nullptr);
            Fill(*m, i, tnef);
            bool ok = m->commit(&seen);
            delete m;
            if (!ok) {
                fprintf(stderr, "commit %d failed: %s\n", i, session->getErrorText().c_str());
                return 1;
            }
        }
        commitTime += Now() - t0;
    }
    for (const char* box : {"raw", "commit"}) {
        std::string status;
        std::string want = "(MESSAGES " + std::to_string(kMessages) + ")";
        if (!raw.Command(std::string("STATUS ") + box + " (MESSAGES)", &status) ||
            status.find(want) == std::string::npos) {
            fprintf(stderr, "mailbox %s does not hold %d messages: %s%s\n", box, kMessages,
                    status.c_str(), raw.Error().c_str());
            return 1;
        }
    }
    double rawRate = kMessages / rawTime, commitRate = kMessages / commitTime;
    printf("messages: %d of %zu bytes on average, each way\n", kMessages, bytes / kMessages);
    printf("raw client: %.1f messages/s (%.2f s)\n", rawRate, rawTime);
    printf("commit:     %.1f messages/s (%.2f s, build and write included)\n", commitRate,
           commitTime);

    long rss = 0;
    double bigTime = 0;
    if (!RunBig(argv[0], server.Port(), &rss, &bigTime)) {
        fprintf(stderr, "the 50 MiB commit failed\n");
        return 1;
    }
    // The written message: the attachment in base64 with its line ends.
    double message = kBigSize * 4.0 / 3 * 62 / 60 / 1024;
    double limit = 2.0 * message + 32 * 1024;
    printf("50 MiB attachment committed: %.2f s, peak resident memory %.1f MiB (limit %.1f MiB)\n",
           bigTime, rss / 1024.0, limit / 1024);
    printf("ratio commit/raw: %.3f\n", commitRate / rawRate);
    return rss <= limit ? 0 : 2;
}
