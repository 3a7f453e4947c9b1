// Appends 5,000 messages of about 20 KB through the toolkit and through the
// benchmark's own minimal client, against a Dovecot of its own on loopback,
// then one message of 50 MiB through the toolkit in a child process whose
// peak resident memory is measured. Each side's client instructions per
// message are counted under callgrind, in a child of its own: a count holds on
// a loaded machine where a time does not. The last line is the ratio of the
// two rates, measured in the same run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT  // without valgrind the count is not made
#endif

#include "bench/bench_child.h"
#include "bench/raw_append.h"
#include "mail/imap/imap_driver.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"
#include "tests/support/DovecotServer.h"

namespace {

const int kMessages = 5000;
const size_t kMessageSize = 20 * 1024;
const size_t kBigSize = 50UL * 1024 * 1024;
const int kRounds = 5;         // raw and toolkit take turns, so drift hits both alike
const int kCpuWarmup = 20;     // first appends, not counted: lazy set-up of either side
const int kCpuMessages = 300;  // counted appends per side

// Message i: headers and text lines up to about size bytes, CR LF ends.
std::string Message(int i, size_t size) {
    char head[512];
    snprintf(head, sizeof head,
             "From: Bench Sender <sender@example.com>\r\n"
             "To: Bench Receiver <receiver@example.com>\r\n"
             "Subject: Benchmark message %d\r\n"
             "Message-ID: <bench-%d@example.com>\r\n"
             "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=us-ascii\r\n\r\n",
             i, i);
    std::string m = head;
    m.reserve(size + 80);
    std::string line(74, 'a');
    for (int n = 0; m.size() + line.size() + 2 <= size; ++n) {
        for (size_t k = 0; k < line.size(); ++k)
            line[k] = static_cast<char>('a' + (i + n + k) % 26);
        m += line;
        m += "\r\n";
    }
    return m;
}

std::string ServerName(int port, const std::string& mailbox) {
    return "{127.0.0.1:" + std::to_string(port) + "/imap/notls/user=alice}" + mailbox;
}

void LinkToolkit() {
    mail_link(&imapdriver);
    mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(120L));
}

bool ToolkitAppend(MAILSTREAM* stream, const std::string& mailbox, const std::string& message) {
    STRING s;
    string_init(&s, &mail_string, const_cast<char*>(message.data()), message.size());
    return mail_append_full(stream, mailbox.c_str(), "\\Seen", nullptr, &s) != 0;
}

// The child: one big message through the toolkit; prints its time.
int BigAppend(int port) {
    LinkToolkit();
    MAILSTREAM* stream = mail_open(nullptr, ServerName(port, "").c_str(), OP_HALFOPEN);
    if (!stream || !mail_create(stream, ServerName(port, "big").c_str()))
        return 2;
    std::string message = Message(0, kBigSize);
    double t0 = Now();
    bool ok = ToolkitAppend(stream, ServerName(port, "big"), message);
    double t = Now() - t0;
    mail_close(stream);
    if (!ok)
        return 3;
    printf("%.3f\n", t);
    return 0;
}

// A child under callgrind: warm-up appends, then kCpuMessages appends of the
// same prepared messages with the instruction count switched on around the
// appends alone (building the messages is not counted).
int CpuAppend(int port, const std::string& side) {
    std::vector<std::string> messages;
    for (int i = 0; i < kCpuWarmup + kCpuMessages; ++i)
        messages.push_back(Message(i, kMessageSize));
    std::string box = "cpu-" + side;
    if (side == "raw") {
        bench::RawAppendClient raw;
        if (!raw.Connect(port, "alice", "secret") || !raw.Command("CREATE " + box))
            return 2;
        for (int i = 0; i < kCpuWarmup + kCpuMessages; ++i) {
            if (i == kCpuWarmup)
                CALLGRIND_TOGGLE_COLLECT;
            if (!raw.Append(box, "\\Seen", messages[i]))
                return 3;
        }
        CALLGRIND_TOGGLE_COLLECT;
        return 0;
    }
    LinkToolkit();
    MAILSTREAM* stream = mail_open(nullptr, ServerName(port, "").c_str(), OP_HALFOPEN);
    std::string target = ServerName(port, box);
    if (!stream || !mail_create(stream, target.c_str()))
        return 2;
    for (int i = 0; i < kCpuWarmup + kCpuMessages; ++i) {
        if (i == kCpuWarmup)
            CALLGRIND_TOGGLE_COLLECT;
        if (!ToolkitAppend(stream, target, messages[i]))
            return 3;
    }
    CALLGRIND_TOGGLE_COLLECT;
    mail_close(stream);
    return 0;
}

// Runs one side's child under callgrind; *perMessage gets its instructions
// per counted append. Callgrind counts user-space instructions only.
bool RunCpu(const char* self, int port, const char* side, double* perMessage, std::string* why) {
    char dir[] = "/tmp/qbbench-cg-XXXXXX";
    if (!mkdtemp(dir)) {
        *why = "no temporary folder";
        return false;
    }
    std::string out = std::string(dir) + "/callgrind.out";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::string file = "--callgrind-out-file=" + out;
        std::string p = std::to_string(port);
        execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no", file.c_str(),
               self, "--cpu", p.c_str(), side, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ran = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    long long count = -1;
    if (FILE* f = fopen(out.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, f))
            if (!strncmp(line, "summary: ", 9))
                count = atoll(line + 9);
        fclose(f);
    }
    // QB_BENCH_CALLGRIND names a folder that keeps the profiles for callgrind_annotate.
    const char* keep = getenv("QB_BENCH_CALLGRIND");
    if (!keep || rename(out.c_str(), (std::string(keep) + "/callgrind.out." + side).c_str()) != 0)
        remove(out.c_str());
    rmdir(dir);
    if (!ran || WEXITSTATUS(status) != 0 || count < 0) {
        *why = ran && WEXITSTATUS(status) == 127
                   ? "valgrind is not installed"
                   : std::string(side) + " side failed under callgrind";
        return false;
    }
    *perMessage = static_cast<double>(count) / kCpuMessages;
    return true;
}

void PrintCpu(const char* self, int port) {
    double rawCpu = 0, toolkitCpu = 0;
    std::string why;
    if (RunCpu(self, port, "raw", &rawCpu, &why) &&
        RunCpu(self, port, "toolkit", &toolkitCpu, &why)) {
        printf("client instructions per message: raw %.0f, toolkit %.0f (callgrind, %d messages)\n",
               rawCpu, toolkitCpu, kCpuMessages);
        printf("cpu toolkit/raw: %.2f\n", toolkitCpu / rawCpu);
    } else {
        printf("cpu toolkit/raw: not measured (%s)\n", why.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], "--big"))
        return BigAppend(atoi(argv[2]));
    if (argc == 4 && !strcmp(argv[1], "--cpu"))
        return CpuAppend(atoi(argv[2]), argv[3]);
    if (!qbtest::DovecotServer::Available()) {
        fprintf(stderr, "Dovecot is not installed (scripts/install-deps installs it)\n");
        return 1;
    }
    qbtest::DovecotOptions options;
    // The disk is not what is measured: both clients wait for the server
    // alike, so it does not sync each message.
    options.extraConfig = "mail_fsync = never\n";
    qbtest::DovecotServer server(options);
    std::string why;
    if (!server.Start(&why)) {
        fprintf(stderr, "Dovecot did not start: %s\n", why.c_str());
        return 1;
    }
    printf("Dovecot on 127.0.0.1:%d\n", server.Port());
    if (argc == 2 && !strcmp(argv[1], "--cpu-only")) {
        PrintCpu(argv[0], server.Port());
        return 0;
    }

    bench::RawAppendClient raw;
    if (!raw.Connect(server.Port(), "alice", "secret") || !raw.Command("CREATE raw")) {
        fprintf(stderr, "raw client: %s\n", raw.Error().c_str());
        return 1;
    }
    LinkToolkit();
    MAILSTREAM* stream = mail_open(nullptr, ServerName(server.Port(), "").c_str(), OP_HALFOPEN);
    if (!stream || !mail_create(stream, ServerName(server.Port(), "toolkit").c_str())) {
        fprintf(stderr, "toolkit: cannot open the server or create the mailbox\n");
        return 1;
    }
    std::string target = ServerName(server.Port(), "toolkit");

    double rawTime = 0, toolkitTime = 0;
    size_t bytes = 0;
    const int perRound = kMessages / kRounds;
    for (int round = 0; round < kRounds; ++round) {
        int base = round * perRound;
        double t0 = Now();
        for (int i = base; i < base + perRound; ++i) {
            std::string m = Message(i, kMessageSize);
            if (!raw.Append("raw", "\\Seen", m)) {
                fprintf(stderr, "raw append %d: %s\n", i, raw.Error().c_str());
                return 1;
            }
        }
        rawTime += Now() - t0;
        t0 = Now();
        for (int i = base; i < base + perRound; ++i) {
            std::string m = Message(i, kMessageSize);
            bytes += m.size();
            if (!ToolkitAppend(stream, target, m)) {
                fprintf(stderr, "toolkit append %d failed\n", i);
                return 1;
            }
        }
        toolkitTime += Now() - t0;
    }
    mail_close(stream);

    // Both mailboxes must hold every message.
    for (const char* box : {"raw", "toolkit"}) {
        std::string status;
        std::string want = "(MESSAGES " + std::to_string(kMessages) + ")";
        if (!raw.Command(std::string("STATUS ") + box + " (MESSAGES)", &status) ||
            status.find(want) == std::string::npos) {
            fprintf(stderr, "mailbox %s does not hold %d messages: %s%s\n", box, kMessages,
                    status.c_str(), raw.Error().c_str());
            return 1;
        }
    }
    double rawRate = kMessages / rawTime, toolkitRate = kMessages / toolkitTime;
    printf("messages: %d of %zu bytes on average, each way\n", kMessages, bytes / kMessages);
    printf("raw client: %.1f messages/s (%.2f s)\n", rawRate, rawTime);
    printf("toolkit:    %.1f messages/s (%.2f s)\n", toolkitRate, toolkitTime);

    long rss = 0;
    double bigTime = 0;
    if (!RunBig(argv[0], server.Port(), &rss, &bigTime)) {
        fprintf(stderr, "the 50 MiB append failed\n");
        return 1;
    }
    double limit = 2.0 * kBigSize / 1024 + 32 * 1024;
    printf(
        "50 MiB append through the toolkit: %.2f s, peak resident memory %.1f MiB (limit %.1f "
        "MiB)\n",
        bigTime, rss / 1024.0, limit / 1024);
    PrintCpu(argv[0], server.Port());
    printf("ratio toolkit/raw: %.3f\n", toolkitRate / rawRate);
    return rss <= limit ? 0 : 2;
}
