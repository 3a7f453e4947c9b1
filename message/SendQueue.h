// A session's outgoing queue: messages stored in a folder while they wait to
// be sent. The queue owns the messages it holds; it has a lock of its own
// and an auto-reset event that is signalled when there is work.
#pragma once

#include <deque>

#include "foundation/DebugLog.h"

class IMAPFolder;
class IMAPMessage;

class SendQueue {
  public:
    SendQueue();
    // Deletes every message still queued.
    ~SendQueue();

    // Stores the message in its folder and queues it.
    void enqueue(IMAPMessage* message);
    // Takes a message out of the queue and deletes its stored copy; false
    // when it was not queued.
    bool remove(IMAPMessage* message);
    void sendAll();
    void sendNext();

    void setSentFolder(IMAPFolder* folder);
    void setErrorFolder(IMAPFolder* folder);
    void setReserved(int value);
    void lock();
    void unlock();

    // The event: signalled when a message is queued and when messages remain
    // after one was sent. Wait gives true when it was signalled within the
    // time (and resets it).
    void signal();
    bool wait(unsigned milliseconds);
    size_t size();

  private:
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    std::deque<IMAPMessage*> m_queue;
    LOCK m_lock;
    IMAPFolder* m_sentFolder = nullptr;
    IMAPFolder* m_errorFolder = nullptr;
    int m_reserved = 0;
    struct Event;
    Event* m_event;
};
