// The export benchmark: every PST given (by default every fixture PST) is
// exported with pstlaunch into a Dovecot of its own on loopback; the MIME
// messages the export stored are read back and appended again, the same
// folders and the same flags and dates, by the benchmark's raw client; and
// the peer pipeline, readpst -e followed by the raw client's upload of what
// it wrote, runs against the same server. Each run has an account of its
// own, so the three never meet in one mailbox.
//
// Printed: items per second of each, the client CPU time (user + system) per
// item of the export (pstlaunch's own) and of the peer pipeline (readpst's
// plus the upload's), the export's peak resident memory, and last
// "ratio export/raw: R", the export's rate over the raw client's.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "bench/raw_append.h"
#include "tests/support/DovecotServer.h"

namespace fs = std::filesystem;

namespace qbtest {
// Where the benchmark's Dovecot and its test CA keep their files.
std::string TempDir() {
    char tmpl[] = "/tmp/qbbench-export-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}
}  // namespace qbtest

namespace {

const char* kPassword = "bench";

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuOf(const rusage& ru) {
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double SelfCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return CpuOf(ru);
}

// A child's run: its exit status, wall time, CPU and peak memory, and what it
// printed (standard output and error together).
struct ChildRun {
    int status = -1;
    double wall = 0, cpu = 0;
    long peakKiB = 0;
    std::string output;
};

ChildRun Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& logFile) {
    ChildRun r;
    double t0 = Now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // A child that hangs is ended: the bench never waits for ever.
    const char* limit = getenv("QB_BENCH_TIMEOUT");
    double deadline = t0 + (limit ? atof(limit) : 1800);
    int status = 0;
    rusage ru{};
    pid_t done = 0;
    while (pid > 0 && (done = wait4(pid, &status, WNOHANG, &ru)) == 0) {
        if (Now() > deadline) {
            kill(pid, SIGKILL);
            r.output = "(ended after the time bound) ";
        }
        usleep(2000);
    }
    if (pid > 0 && done == pid) {
        r.wall = Now() - t0;
        r.cpu = CpuOf(ru);
        r.peakKiB = ru.ru_maxrss;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::ifstream f(logFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    r.output += ss.str();
    return r;
}

std::string XmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Modified UTF-7 (RFC 3501) of a UTF-8 folder name, as the server wants it.
std::string MailboxUtf7(const std::string& utf8) {
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::vector<unsigned short> run;
    auto flush = [&]() {
        if (run.empty())
            return;
        out += '&';
        unsigned long bits = 0;
        int n = 0;
        for (unsigned short u : run) {
            bits = (bits << 16) | u;
            n += 16;
            while (n >= 6) {
                n -= 6;
                out += b64[(bits >> n) & 0x3f];
            }
        }
        if (n)
            out += b64[(bits << (6 - n)) & 0x3f];
        out += '-';
        run.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c < 0x7f) {
            flush();
            out += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        unsigned long cp = 0xfffd;
        size_t len = 1;
        if (c >= 0xf0)
            len = 4, cp = c & 0x07;
        else if (c >= 0xe0)
            len = 3, cp = c & 0x0f;
        else if (c >= 0xc0)
            len = 2, cp = c & 0x1f;
        if (len > 1 && i + len <= utf8.size())
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        else
            cp = 0xfffd, len = 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            run.push_back(static_cast<unsigned short>(0xd800 + (cp >> 10)));
            run.push_back(static_cast<unsigned short>(0xdc00 + (cp & 0x3ff)));
        } else {
            run.push_back(static_cast<unsigned short>(cp));
        }
        i += len;
    }
    flush();
    return out;
}

// LF line ends become CR LF, as the wire needs them.
std::string Crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

struct Figures {
    unsigned long items = 0;
    double wall = 0, cpu = 0;
    long peakKiB = 0;
    bool ran = false;
    bool partial = false;  // the export failed after storing these items
};

struct Totals {
    Figures exported, raw, peer;  // over the files all three took
    Figures peerAll;              // over every file readpst read
};

void Add(Figures& total, const Figures& one) {
    if (!one.ran)
        return;
    total.ran = true;
    total.items += one.items;
    total.wall += one.wall;
    total.cpu += one.cpu;
    total.peakKiB = std::max(total.peakKiB, one.peakKiB);
}

double Rate(const Figures& f) {
    return f.wall > 0 ? f.items / f.wall : 0;
}

double MsPerItem(const Figures& f) {
    return f.items ? 1000 * f.cpu / f.items : 0;
}

class Bench {
  public:
    Bench(qbtest::DovecotServer& server, std::string pstlaunch, std::string work)
        : server_(server), pstlaunch_(std::move(pstlaunch)), work_(std::move(work)) {}

    // The export of run i into account "x<i>"; its messages are then captured.
    Figures Export(int i, const std::string& pst) {
        Figures f;
        if (pstlaunch_.empty())
            return f;
        std::string dir = work_ + "/export" + std::to_string(i);
        fs::create_directories(dir + "/config");
        fs::create_directories(dir + "/home");
        std::ofstream(dir + "/config/export.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            << "<TCFF>\n\t<Application app=\"Telvane Arcwell Connector 3.0\">\n\t\t<Settings>\n"
            << "\t\t\t<ProfileName>Bench " << i << "</ProfileName>\n"
            << "\t\t\t<YourName>Bench User</YourName>\n"
            << "\t\t\t<EmailAddress>bench@localhost</EmailAddress>\n"
            << "\t\t\t<IMAPUserName>x" << i << "</IMAPUserName>\n"
            << "\t\t\t<IMAPPassword>" << kPassword << "</IMAPPassword>\n"
            << "\t\t\t<IncomingServer>127.0.0.1</IncomingServer>\n"
            << "\t\t\t<IncomingPort>" << server_.Port() << "</IncomingPort>\n"
            << "\t\t\t<CarrovexFile>" << XmlText(pst) << "</CarrovexFile>\n"
            << "\t\t\t<Folders>All</Folders>\n"
            // The export's own log only when asked for: it costs time.
            << (getenv("QB_BENCH_VERBOSE") ? "\t\t\t<Verbose>Yes</Verbose>\n" : "")
            << "\t\t\t<LogFile>" << XmlText(dir + "/export.log") << "</LogFile>\n"
            << "\t\t</Settings>\n\t</Application>\n</TCFF>\n";
        ChildRun r = Run({pstlaunch_, dir + "/config/*.xml"},
                         {"QUICKBIND_HOME=" + dir + "/home", "SSL_CERT_FILE=" + server_.CaFile()},
                         dir + "/pstlaunch.out");
        // "<config>: exported N items". A failed export that stored items
        // still has figures (the raw client appends what it stored): they
        // count the messages it left on the server, marked as such.
        unsigned long reported = 0;
        bool said = false;
        size_t at = r.output.rfind(": exported ");
        if (r.status == 0 && at != std::string::npos) {
            reported = strtoul(r.output.c_str() + at + 11, nullptr, 10);
            said = true;
        }
        if (r.status != 0)
            printf("  export failed (pstlaunch exit %d): %s\n", r.status, Tail(r.output).c_str());
        if (!Capture(i))
            return f;
        if (r.status != 0) {
            if (!captured_[i].items) {
                captured_.erase(i);  // nothing for the raw client to repeat
                return f;
            }
            printf("  the figures below count the %lu messages it stored\n", captured_[i].items);
            f.partial = true;
        }
        f.ran = true;
        f.items = said ? reported : captured_[i].items;
        f.wall = r.wall;
        f.cpu = r.cpu;
        f.peakKiB = r.peakKiB;
        return f;
    }

    // The same messages, folders, flags and dates into account "r<i>".
    Figures Raw(int i) {
        Figures f;
        auto it = captured_.find(i);
        if (it == captured_.end())
            return f;
        const Captured& c = it->second;
        double t0 = Now(), cpu0 = SelfCpu();
        bench::RawAppendClient raw;
        if (!raw.Connect(server_.Port(), "r" + std::to_string(i), kPassword)) {
            printf("  raw: %s\n", raw.Error().c_str());
            return f;
        }
        for (const Folder& folder : c.folders) {
            std::string name = bench::RawAppendClient::Quoted(folder.name);
            if (folder.name != "INBOX" && !raw.Command("CREATE \"" + name + "\"")) {
                printf("  raw: CREATE %s: %s\n", folder.name.c_str(), raw.Error().c_str());
                return f;
            }
            for (const auto& m : folder.messages)
                if (!raw.Append(name, m.flags, m.message, m.date)) {
                    printf("  raw: APPEND to %s: %s\n", folder.name.c_str(), raw.Error().c_str());
                    return f;
                }
        }
        raw.Command("LOGOUT");
        f.ran = true;
        f.items = Items(i);
        f.wall = Now() - t0;
        f.cpu = SelfCpu() - cpu0;
        return f;
    }

    // readpst -e, then the raw client's upload of its files into account "p<i>".
    Figures Peer(int i, const std::string& pst) {
        Figures f;
        std::string out = work_ + "/readpst" + std::to_string(i);
        fs::create_directories(out);
        ChildRun r = Run({"readpst", "-e", "-q", "-o", out, pst}, {}, out + ".log");
        if (r.status != 0) {
            printf("  readpst failed (exit %d): %s\n", r.status, Tail(r.output).c_str());
            return f;
        }
        double t0 = Now(), cpu0 = SelfCpu();
        bench::RawAppendClient raw;
        if (!raw.Connect(server_.Port(), "p" + std::to_string(i), kPassword)) {
            printf("  upload: %s\n", raw.Error().c_str());
            return f;
        }
        std::vector<fs::path> dirs;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_directory())
                dirs.push_back(e.path());
        std::sort(dirs.begin(), dirs.end());
        unsigned long items = 0;
        for (const fs::path& d : dirs) {
            // The server takes no '.' in a name (its hierarchy uses '/').
            std::string rel = fs::relative(d, out).string();
            std::replace(rel.begin(), rel.end(), '.', '_');
            std::string name = bench::RawAppendClient::Quoted(MailboxUtf7(rel));
            bool created = false;
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(d))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (!created && !raw.Command("CREATE \"" + name + "\"")) {
                    printf("  upload: CREATE %s: %s\n", name.c_str(), raw.Error().c_str());
                    return f;
                }
                created = true;
                std::ifstream in(file, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                std::string message = AsMessage(file, ss.str());
                if (!raw.Append(name, "\\Seen", message)) {
                    printf("  upload: APPEND %s: %s\n", file.c_str(), raw.Error().c_str());
                    return f;
                }
                ++items;
            }
        }
        raw.Command("LOGOUT");
        f.ran = true;
        f.items = items;
        f.wall = r.wall + (Now() - t0);
        f.cpu = r.cpu + (SelfCpu() - cpu0);
        return f;
    }

  private:
    struct Folder {
        std::string name;
        std::vector<bench::RawAppendClient::Stored> messages;
    };
    struct Captured {
        std::vector<Folder> folders;
        unsigned long items = 0;    // messages other than the folder-class markers
        unsigned long markers = 0;  // messages that only mark a folder's class
    };

    bool Capture(int i) {
        bench::RawAppendClient raw;
        std::vector<bench::RawAppendClient::Mailbox> boxes;
        if (!raw.Connect(server_.Port(), "x" + std::to_string(i), kPassword) || !raw.List(&boxes)) {
            printf("  reading back the export: %s\n", raw.Error().c_str());
            return false;
        }
        // Parents before children, so the raw client can create them in order.
        std::sort(boxes.begin(), boxes.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        Captured c;
        for (const auto& box : boxes) {
            Folder folder{box.name, {}};
            if (!raw.FetchAll(box.name, &folder.messages)) {
                printf("  reading back %s: %s\n", box.name.c_str(), raw.Error().c_str());
                return false;
            }
            for (const auto& m : folder.messages)
                ++(IsMarker(m.message) ? c.markers : c.items);
            c.folders.push_back(std::move(folder));
        }
        raw.Command("LOGOUT");
        captured_[i] = std::move(c);
        return true;
    }

    // The export's folder-class marker: a message whose header carries
    // X-Telvane-Folder-Class.
    static bool IsMarker(const std::string& message) {
        size_t end = message.find("\r\n\r\n");
        std::string header = message.substr(0, end);
        for (char& ch : header)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        return header.find("\nx-telvane-folder-class:") != std::string::npos ||
               header.compare(0, 23, "x-telvane-folder-class:") == 0;
    }

    // The items the raw client's rate is counted in: the export's own count.
    unsigned long Items(int i) const { return exportedItems_.count(i) ? exportedItems_.at(i) : 0; }

  public:
    void SetExportedItems(int i, unsigned long n) { exportedItems_[i] = n; }
    const Captured* CapturedOf(int i) const {
        auto it = captured_.find(i);
        return it == captured_.end() ? nullptr : &it->second;
    }

  private:
    // readpst writes mails as .eml; contacts (.vcf) and appointments (.ics)
    // get a minimal message around them, as one item each.
    static std::string AsMessage(const fs::path& file, const std::string& data) {
        std::string ext = file.extension().string();
        if (ext != ".vcf" && ext != ".ics")
            return Crlf(data);
        std::string type = ext == ".vcf" ? "text/vcard" : "text/calendar";
        return "From: readpst <readpst@localhost>\r\nSubject: " + file.filename().string() +
               "\r\nDate: Sun, 27 Dec 2026 00:00:00 +0000\r\nMIME-Version: 1.0\r\n"
               "Content-Type: " +
               type + "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + Crlf(data);
    }

    static std::string Tail(const std::string& text) {
        std::string t = text.size() > 600 ? "..." + text.substr(text.size() - 600) : text;
        std::replace(t.begin(), t.end(), '\n', ' ');
        return t;
    }

    qbtest::DovecotServer& server_;
    std::string pstlaunch_;
    std::string work_;
    std::map<int, Captured> captured_;
    std::map<int, unsigned long> exportedItems_;
};

int Usage() {
    fprintf(stderr, "usage: export_bench --pstlaunch PATH|- --fixtures DIR [file.pst ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pstlaunch, fixtures;
    std::vector<std::string> psts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pstlaunch" && i + 1 < argc)
            pstlaunch = argv[++i];
        else if (a == "--fixtures" && i + 1 < argc)
            fixtures = argv[++i];
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else
            psts.push_back(fs::absolute(a).string());
    }
    if (pstlaunch == "-")
        pstlaunch.clear();
    else if (!pstlaunch.empty())
        pstlaunch = fs::absolute(pstlaunch).string();
    if (psts.empty() && !fixtures.empty() && fs::is_directory(fixtures))
        for (const auto& e : fs::directory_iterator(fixtures))
            if (e.path().extension() == ".pst")
                psts.push_back(fs::absolute(e.path()).string());
    std::sort(psts.begin(), psts.end());
    if (psts.empty()) {
        fprintf(stderr, "export_bench: no PST file (give one, or --fixtures with PST files)\n");
        return 2;
    }
    if (!qbtest::DovecotServer::Available()) {
        fprintf(stderr, "Dovecot is not installed (scripts/install-deps installs it)\n");
        return 1;
    }
    // Plain IMAP (no STARTTLS offered), as the raw client speaks it: the
    // comparison is of the clients, not of TLS. The disk is not measured
    // either: all three wait for the server alike.
    qbtest::DovecotOptions options;
    options.tls = false;
    options.acl = true;
    options.extraConfig = "mail_fsync = never\n";
    options.users.clear();
    for (size_t i = 0; i < psts.size(); ++i)
        for (const char* side : {"x", "r", "p"})
            options.users.push_back({side + std::to_string(i), kPassword});
    qbtest::DovecotServer server(options);
    std::string why;
    if (!server.Start(&why)) {
        fprintf(stderr, "Dovecot did not start: %s\n", why.c_str());
        return 1;
    }
    std::string work = qbtest::TempDir();
    printf("Dovecot on 127.0.0.1:%d; %zu PST file(s)\n", server.Port(), psts.size());
    if (pstlaunch.empty())
        printf(
            "pstlaunch is not built: the export and the raw copy of what it stores are left "
            "out\n");

    Bench bench(server, pstlaunch, work);
    Totals total;
    int failures = 0;
    for (size_t n = 0; n < psts.size(); ++n) {
        int i = static_cast<int>(n);
        printf("%s\n", fs::path(psts[n]).filename().c_str());
        fflush(stdout);
        Figures e = bench.Export(i, psts[n]);
        if (e.ran) {
            bench.SetExportedItems(i, e.items);
            const auto* c = bench.CapturedOf(i);
            printf(
                "  export:          %6lu items in %7.3f s  %8.1f items/s  cpu %7.3f ms/item  "
                "peak %.1f MiB  (%lu messages and %lu folder markers stored)\n",
                e.items, e.wall, Rate(e), MsPerItem(e), e.peakKiB / 1024.0, c ? c->items : 0,
                c ? c->markers : 0);
        }
        if (!pstlaunch.empty() && (!e.ran || e.partial))
            ++failures;
        Figures r = bench.Raw(i);
        if (r.ran)
            printf("  raw, same MIME:  %6lu items in %7.3f s  %8.1f items/s  cpu %7.3f ms/item\n",
                   r.items, r.wall, Rate(r), MsPerItem(r));
        Figures p = bench.Peer(i, psts[n]);
        if (p.ran)
            printf("  readpst -e + raw:%6lu items in %7.3f s  %8.1f items/s  cpu %7.3f ms/item\n",
                   p.items, p.wall, Rate(p), MsPerItem(p));
        fflush(stdout);
        // Only files all three could take count in the totals.
        if (e.ran && r.ran && p.ran) {
            Add(total.exported, e);
            Add(total.raw, r);
            Add(total.peer, p);
        }
        Add(total.peerAll, p);
    }
    printf("\ntotals (files every side could take):\n");
    if (total.exported.ran)
        printf(
            "export:           %6lu items  %8.1f items/s  cpu %7.3f ms/item  peak memory "
            "%.1f MiB (the largest of the runs)\n",
            total.exported.items, Rate(total.exported), MsPerItem(total.exported),
            total.exported.peakKiB / 1024.0);
    if (total.raw.ran)
        printf("raw, same MIME:   %6lu items  %8.1f items/s\n", total.raw.items, Rate(total.raw));
    if (total.peer.ran)
        printf("readpst -e + raw: %6lu items  %8.1f items/s  cpu %7.3f ms/item\n", total.peer.items,
               Rate(total.peer), MsPerItem(total.peer));
    if (total.peerAll.ran && total.peerAll.items != total.peer.items)
        printf(
            "readpst -e + raw: %6lu items  %8.1f items/s  cpu %7.3f ms/item (every file it read)\n",
            total.peerAll.items, Rate(total.peerAll), MsPerItem(total.peerAll));
    if (total.exported.ran && total.peer.ran)
        printf("cpu per item export/peer: %.2f\n",
               MsPerItem(total.exported) / MsPerItem(total.peer));
    if (total.exported.ran && total.raw.ran && Rate(total.raw) > 0)
        printf("ratio export/raw: %.3f\n", Rate(total.exported) / Rate(total.raw));
    else
        printf("ratio export/raw: not measured (%s)\n",
               pstlaunch.empty() ? "pstlaunch is not built" : "no export succeeded");
    // QB_BENCH_KEEP keeps the configurations, logs and readpst output.
    if (getenv("QB_BENCH_KEEP"))
        printf("kept: %s\n", work.c_str());
    else
        fs::remove_all(work);
    if (failures)
        printf("%d export(s) failed (above); the totals count only what they stored\n", failures);
    return total.exported.ran || (pstlaunch.empty() && total.peerAll.ran) ? 0 : 1;
}
