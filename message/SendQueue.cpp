// The part of the outgoing queue a session needs: its life, its lock and
// event, and taking a message out. Sending comes with the SMTP path.
#include "message/SendQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "message/IMAPMessage.h"

// Auto-reset, initially not signalled. No thread of the system waits on it;
// a sending thread would.
struct SendQueue::Event {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

SendQueue::SendQueue() : m_lock(CreateLock()), m_event(new Event()) {}

SendQueue::~SendQueue() {
    Lock(m_lock);
    while (!m_queue.empty()) {
        IMAPMessage* message = m_queue.front();
        m_queue.pop_front();
        // Out of the queue first, so its destructor does not come back here.
        message->setQueued(false);
        delete message;
    }
    Unlock(m_lock);
    DestroyLock(m_lock);
    delete m_event;
}

bool SendQueue::remove(IMAPMessage* message) {
    LockGuard guard(m_lock);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (*it != message)
            continue;
        m_queue.erase(it);
        message->setQueued(false);
        if (IMAPFolder* folder = message->getFolder())
            folder->deleteMessage(message, true);
        return true;
    }
    return false;
}

void SendQueue::setSentFolder(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    m_sentFolder = folder;
}

void SendQueue::setErrorFolder(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    m_errorFolder = folder;
}

void SendQueue::setReserved(int value) {
    LockGuard guard(m_lock);
    m_reserved = value;
}

void SendQueue::lock() {
    Lock(m_lock);
}

void SendQueue::unlock() {
    Unlock(m_lock);
}

void SendQueue::signal() {
    std::lock_guard<std::mutex> g(m_event->mutex);
    m_event->signalled = true;
    m_event->cv.notify_one();
}

bool SendQueue::wait(unsigned milliseconds) {
    std::unique_lock<std::mutex> g(m_event->mutex);
    bool got = m_event->cv.wait_for(g, std::chrono::milliseconds(milliseconds),
                                    [this] { return m_event->signalled; });
    m_event->signalled = false;
    return got;
}

size_t SendQueue::size() {
    LockGuard guard(m_lock);
    return m_queue.size();
}
