// The queue's sending side: queueing (the message is stored in its folder
// first), and sending one or all. A message leaves its folder only once it
// was delivered or once the report of its failure is stored; until then it
// stays queued.
#include <string>

#include "foundation/DebugLog.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "message/IMAPMessage.h"
#include "message/SendQueue.h"

namespace {

// What became of one message after its delivery was tried.
enum class Outcome { done, keep };

// The folder work after a delivery attempt; the message object is deleted
// exactly once here, unless it stays queued.
Outcome Settle(IMAPMessage* message, bool sent, const std::string& text, IMAPFolder* sentFolder,
               IMAPFolder* errorFolder) {
    IMAP* session = message->getSession();
    IMAPFolder* folder = message->getFolder();
    if (sent) {
        message->setQueued(false);
        bool moved = false;
        if (sentFolder && folder && session && !folder->select()) {
            char uid[24];
            snprintf(uid, sizeof uid, "%lu", message->getUid());
            moved = session->copy_message(uid, sentFolder->getPath().c_str(), true, nullptr);
            if (!moved)
                DebugLog(1, "[%s:%d] SendQueue: a sent message could not be moved to %s\n", QB_FILE,
                         __LINE__, sentFolder->getPath().c_str());
        }
        if (!moved && !sentFolder && folder)
            folder->deleteMessage(message, true);
        delete message;
        return Outcome::done;
    }
    std::string error = message->getLastSmtpError();
    IMAPMessage* report = new IMAPMessage(session, errorFolder, 0, nullptr);
    std::string body = "Error: " + error + "\r\n" +
                       "Encountered when delivering message with the following body: \r\n" +
                       std::string(73, '=') + "\r\n" + text + "\r\n" + std::string(79, '=') +
                       "\r\n" + "To the following recipients: \r\nTo: " + message->formatToList() +
                       "\r\nCc: " + message->formatCcList() +
                       "\r\nBcc: " + message->formatBccList() + "\r\n";
    report->setTextBody(body.data(), body.size());
    report->setSenderName("SMTP Delivery Error");
    report->setSenderAddress("smtp_error");
    report->setPriority(1);
    report->setSubject("SMTP Delivery Error [" + message->getSubject() + "]");
    report->addTo("Error", "Error");
    bool stored = errorFolder && report->commit(nullptr);
    if (stored)
        report->setSeen(false);  // selects the error folder first
    delete report;
    if (!stored) {
        DebugLog(1, "[%s:%d] SendQueue: no report could be stored; the message stays queued\n",
                 QB_FILE, __LINE__);
        return Outcome::keep;
    }
    message->setQueued(false);
    if (folder)
        folder->deleteMessage(message, true);
    delete message;
    return Outcome::done;
}

// The report's text: what the server has of the message, else its own text.
std::string ReportText(IMAPMessage* message) {
    std::string text;
    if (message->getTextBody(text) || text.empty())
        text = message->textBody;
    return text;
}

}  // namespace

void SendQueue::enqueue(IMAPMessage* message) {
    lock();
    message->commit(nullptr);
    message->setQueued(true);
    m_queue.push_back(message);
    signal();
    unlock();
}

void SendQueue::sendAll() {
    lock();
    std::deque<IMAPMessage*> kept;
    while (!m_queue.empty()) {
        IMAPMessage* message = m_queue.front();
        m_queue.pop_front();
        std::string text = ReportText(message);
        // Taken out of the queue while it is sent: a failed send must not
        // make its destructor look for it there.
        message->setQueued(false);
        bool sent = message->sendMessage();
        if (Settle(message, sent, text, m_sentFolder, m_errorFolder) == Outcome::keep) {
            message->setQueued(true);
            kept.push_back(message);
        }
    }
    m_queue.insert(m_queue.begin(), kept.begin(), kept.end());
    unlock();
}

void SendQueue::sendNext() {
    lock();
    if (m_queue.empty()) {
        unlock();
        return;
    }
    IMAPMessage* message = m_queue.front();
    m_queue.pop_front();
    message->setQueued(false);
    unlock();
    std::string text = ReportText(message);
    bool sent = message->sendMessage();
    lock();
    if (Settle(message, sent, text, m_sentFolder, m_errorFolder) == Outcome::keep) {
        message->setQueued(true);
        m_queue.push_front(message);
    }
    if (!m_queue.empty())
        signal();
    unlock();
}
