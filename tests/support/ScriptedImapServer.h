// An IMAP server of the tests' own on 127.0.0.1: it checks what the client
// sends, line by line, against a script and sends the script's replies,
// literals included. It can hang up or stay silent, so a client's odd and
// hostile cases can be played out. Every wait is bounded.
//
// A script is a list of steps, one per string:
//   "C: <line>"   expect one line from the client (its CR LF not written);
//                 "$T" matches the tag word and remembers it, "$*" at the end
//                 matches the rest of the line
//   "L: <bytes>"  expect exactly these bytes (a literal's data)
//   "S: <line>"   send the line and CR LF
//   "R: <bytes>"  send the bytes as they are (no CR LF added)
//   "HANGUP"      close the connection
//   "SILENT"      send nothing and wait until the client closes
//   "EOF"         expect the client to close the connection
// In "S:" and "R:" steps "$T" is the tag remembered last, "$T1" ... "$T9"
// the first to ninth tag remembered on this connection.
//
// A step that does not match is recorded and ends the connection, so the
// client never waits on a broken script.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackPeer.h"

namespace qbtest {

using ImapScript = std::vector<std::string>;

class ScriptedImapServer {
  public:
    // One script per connection, accepted one after another.
    explicit ScriptedImapServer(std::vector<ImapScript> scripts, int stepTimeoutMs = 5000);
    explicit ScriptedImapServer(ImapScript script, int stepTimeoutMs = 5000)
        : ScriptedImapServer(std::vector<ImapScript>{std::move(script)}, stepTimeoutMs) {}
    ~ScriptedImapServer();

    int Port() const { return peer_.Port(); }
    // "{127.0.0.1:<port>/imap/notls}" followed by mailbox.
    std::string MailboxName(const std::string& mailbox = "INBOX") const;
    // Waits for every script to end (each wait is bounded); true when every
    // step was played as written.
    bool Finish();
    // The mismatches and time-outs, one per line.
    std::string Report() const;
    // What the client sent, as received.
    std::string Received() const;

  private:
    void Play(PeerConnection& c, const ImapScript& script);
    void Fail(const std::string& what);

    LoopbackPeer peer_;
    std::vector<ImapScript> scripts_;
    int stepTimeoutMs_;
    int next_ = 0;
    bool finished_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
    std::string received_;
};

}  // namespace qbtest
