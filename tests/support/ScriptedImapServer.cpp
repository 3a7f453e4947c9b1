/*
 * Plays scripted conversations with a client and collects whatever departs from them. The
 * constructor hands peer_ a callback that gives the next connection the next script; Play then
 * walks its steps, matching what arrives and filling remembered tags into what it sends.
 * Mismatches go to errors_ and client bytes to received_, both guarded by mutex_ along with next_.
 * Call Finish before Report or Received to get the complete result, since it joins the peer first.
 */
#include "tests/support/ScriptedImapServer.h"

#include <cctype>
#include <cstdio>

namespace qbtest {

namespace {

// Matches line against pattern; "$T" takes a word (appended to tags), "$*"
// at the end takes the rest.
bool Matches(const std::string& pattern, const std::string& line, std::vector<std::string>* tags) {
    size_t p = 0, l = 0;
    std::vector<std::string> taken;
    while (p < pattern.size()) {
        if (pattern.compare(p, 2, "$*") == 0 && p + 2 == pattern.size()) {
            l = line.size();
            p += 2;
            break;
        }
        // A digit after "$T" turns the wildcard off: "$T1" in an expected line is compared
        // character by character, as the numbered form has a meaning only in replies.
        if (pattern.compare(p, 2, "$T") == 0 &&
            (p + 2 == pattern.size() || !isdigit(static_cast<unsigned char>(pattern[p + 2])))) {
            size_t e = l;
            while (e < line.size() && line[e] != ' ')
                ++e;
            if (e == l)
                return false;
            taken.push_back(line.substr(l, e - l));
            l = e;
            p += 2;
            continue;
        }
        if (l >= line.size() || pattern[p] != line[l])
            return false;
        ++p;
        ++l;
    }
    if (l != line.size())
        return false;
    // Tags are handed over only after the whole line matched, so a failed match leaves the
    // caller's list as it was.
    tags->insert(tags->end(), taken.begin(), taken.end());
    return true;
}

std::string Substitute(const std::string& text, const std::vector<std::string>& tags) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "$T") == 0) {
            size_t n = 0;
            // With tags A1 and A2, "$T1 OK" becomes "A1 OK" and "$T OK" becomes "A2 OK". One digit
            // is read, so "$T12" is the first tag followed by "2". A number beyond the remembered
            // tags yields nothing.
            if (i + 2 < text.size() && text[i + 2] >= '1' && text[i + 2] <= '9') {
                n = static_cast<size_t>(text[i + 2] - '0');
                if (n <= tags.size())
                    out += tags[n - 1];
                i += 2;
                continue;
            }
            if (!tags.empty())
                out += tags.back();
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string Printable(const std::string& s) {
    std::string out;
    // The unsigned type keeps high bytes from being sign-extended: 0xE9 prints as \xe9.
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

ScriptedImapServer::ScriptedImapServer(std::vector<ImapScript> scripts, int stepTimeoutMs)
    : scripts_(std::move(scripts)), stepTimeoutMs_(stepTimeoutMs) {
    int n = static_cast<int>(scripts_.size());
    // Serving starts in the body, not the initializer list, because the callback uses scripts_ and
    // mutex_, which are declared after peer_ and so constructed later.
    peer_.Serve(
        [this](PeerConnection& c) {
            int i;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                i = next_++;
            }
            Play(c, scripts_[static_cast<size_t>(i)]);
        },
        n, stepTimeoutMs_ * 2);
}

ScriptedImapServer::~ScriptedImapServer() {
    // The callback holds this, so the peer is joined before the scripts and the mutex are
    // destroyed.
    Finish();
}

std::string ScriptedImapServer::MailboxName(const std::string& mailbox) const {
    return "{127.0.0.1:" + std::to_string(Port()) + "/imap/notls}" + mailbox;
}

void ScriptedImapServer::Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(what);
}

void ScriptedImapServer::Play(PeerConnection& c, const ImapScript& script) {
    std::vector<std::string> tags;
    for (size_t i = 0; i < script.size(); ++i) {
        const std::string& step = script[i];
        std::string where = "step " + std::to_string(i + 1) + " (" + Printable(step) + "): ";
        if (step.compare(0, 3, "C: ") == 0) {
            std::string line = c.ReadLine(stepTimeoutMs_);
            {
                // Recorded before it is checked, so Received() also shows the line that broke the
                // script.
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += line;
            }
            // A line that lacks its CR LF is a mismatch even if its text is right; this also
            // catches an empty result.
            if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
                Fail(where + "got " + (line.empty() ? "nothing" : "\"" + Printable(line) + "\""));
                return;
            }
            line.resize(line.size() - 2);
            if (!Matches(step.substr(3), line, &tags)) {
                Fail(where + "got \"" + Printable(line) + "\"");
                return;
            }
        } else if (step.compare(0, 3, "L: ") == 0) {
            std::string want = step.substr(3);
            std::string got = c.Read(want.size(), stepTimeoutMs_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += got;
            }
            if (got != want) {
                Fail(where + "got \"" + Printable(got) + "\"");
                return;
            }
        } else if (step.compare(0, 3, "S: ") == 0) {
            if (!c.Send(Substitute(step.substr(3), tags) + "\r\n")) {
                Fail(where + "could not send");
                return;
            }
        } else if (step.compare(0, 3, "R: ") == 0) {
            if (!c.Send(Substitute(step.substr(3), tags))) {
                Fail(where + "could not send");
                return;
            }
        } else if (step == "HANGUP") {
            c.Close();
            return;
        } else if (step == "SILENT" || step == "EOF") {
            // Both steps read until the end, but leftover bytes are an error for "EOF" alone. The
            // error is pushed directly because mutex_ is already held here and Fail would lock it
            // a second time.
            std::string rest = c.ReadToEnd(stepTimeoutMs_);
            std::lock_guard<std::mutex> lock(mutex_);
            received_ += rest;
            if (step == "EOF" && !rest.empty())
                errors_.push_back(where + "got \"" + Printable(rest) + "\" before the end");
            return;
        } else {
            Fail(where + "unknown step");
            return;
        }
    }
}

bool ScriptedImapServer::Finish() {
    if (!finished_) {
        // Joined before the lock is taken, as a script still playing needs the mutex to finish.
        // finished_ spares a later call, such as the destructor's, the join and a duplicate error.
        peer_.Join();
        finished_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        // With three scripts and one connection taken, next_ is 1 and the report says 2 never
        // came.
        if (next_ < static_cast<int>(scripts_.size()))
            errors_.push_back(std::to_string(scripts_.size() - static_cast<size_t>(next_)) +
                              " connection(s) never came");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_.empty();
}

std::string ScriptedImapServer::Report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string r;
    for (const std::string& e : errors_)
        r += e + "\n";
    return r;
}

std::string ScriptedImapServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace qbtest
