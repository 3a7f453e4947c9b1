/*
 * Runs window classes, window creation and destruction, titles and message passing on per-thread
 * queues with standard mutexes and condition variables. A message for the caller's own thread goes
 * straight to the window procedure; one for another thread is handed over as a pointer to a record
 * on the sender's stack, and the sender sleeps on its own queue until the record is marked done.
 * The window records sit in a table shared with the rest of the window code under WindowTableLock,
 * while classes and queues have locks of their own. Locks are released before a window procedure
 * runs, because the procedure may call back into these functions.
 */
#include "platform/gui/win32_message.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>

#include "platform/codepage/codepage_impl.h"
#include "platform/gui/window_impl.h"

namespace platform {

// One message on its way between threads. It lives on the stack of SendMessageW, and the receiving
// queue holds only a pointer, so the sender must not return before done is set.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;  // guarded by the sender's queue lock
    std::shared_ptr<ThreadQueue> sender;
};

// Sent and posted messages are kept apart because sent ones are handled first and have a waiting
// sender. The quit request is a flag, not an entry, so GetMessageW reports it only after the
// posted messages have run out. Once alive is false the queue takes nothing more.
struct ThreadQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<MSG> posted;
    std::deque<SentMessage*> sent;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
};

}  // namespace platform

namespace {

using platform::SentMessage;
using platform::ThreadQueue;

// The sender's queue is copied out first: as soon as done is set and the lock released, the sender
// may return and the record is gone. The copy also keeps the mutex alive until the guard has let
// go of it.
void Complete(SentMessage* m, LRESULT result) {
    std::shared_ptr<ThreadQueue> sender = m->sender;
    std::lock_guard<std::mutex> g(sender->lock);
    m->result = result;
    m->done = true;
    sender->changed.notify_all();
}

// Ends the queue with its thread: whoever still waits on it gets 0.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue)
            return;
        // The waiting messages are taken over in the same locked step that clears alive, so no
        // sender can slip one in afterwards and wait forever. They are answered after the lock is
        // released, since Complete locks the sender's queue and two queue locks are not held at
        // once.
        std::deque<SentMessage*> pending;
        {
            std::lock_guard<std::mutex> g(queue->lock);
            queue->alive = false;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        for (SentMessage* m : pending)
            Complete(m, 0);
    }
};
// Stays empty until CurrentThreadQueue is first called on the thread; its destructor runs when the
// thread ends.
thread_local QueueHolder t_queue;

// Handles one message sent to this thread; false when there was none.
bool HandleOneSent(const std::shared_ptr<ThreadQueue>& q) {
    SentMessage* m;
    {
        std::lock_guard<std::mutex> g(q->lock);
        if (q->sent.empty())
            return false;
        // The message is removed under the lock but handled without it: the procedure may send or
        // post to this same queue, and the mutex is not recursive.
        m = q->sent.front();
        q->sent.pop_front();
    }
    Complete(m, platform::CallWindowProcedure(m->window, m->message, m->wParam, m->lParam));
    return true;
}

struct WindowClass {
    WNDPROC procedure;
    HINSTANCE instance;
};
// Guards the class map, whose keys are the upper-case UTF-8 class names.
std::mutex g_classLock;
std::map<std::string, WindowClass>& Classes() {
    // Allocated once and not freed, so the map is still usable while other statics are being
    // destroyed.
    static auto* classes = new std::map<std::string, WindowClass>;
    return *classes;
}
// How many window creations are still to fail; CreateWindowExW counts it down.
std::atomic<int> g_failCreation{0};

// The initialiser runs for its side effect at program start: a reset then forgets the registered
// classes and any failures still pending.
const bool g_registered = [] {
    platform::RegisterResetHook([] {
        {
            std::lock_guard<std::mutex> g(g_classLock);
            Classes().clear();
        }
        g_failCreation = 0;
    });
    return true;
}();

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters lie outside a to z and stay as
// they are, so accented letters still compare by case.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// The abstract socket a top-level window holds so that other processes with
// the same state folder can find it: named after the folder, class and title.
sockaddr_un FindAddress(const std::string& className, const std::string& title, socklen_t* size) {
    // The line breaks keep the parts apart: class "ab" with title "c" must not give the same key
    // as class "a" with title "bc".
    std::string key = platform::StateDir() + '\n' + Upper(className) + '\n' + Upper(title);
    // Each byte is mixed in by an exclusive or and a multiplication that wraps at 64 bits. Every
    // process has to compute the same value, so a change to the key, the constants or the name
    // format stops differing builds from finding each other's windows.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ull;
    char name[64];
    snprintf(name, sizeof name, "quickbind-window-%016llx", (unsigned long long)h);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name is delimited by its length, not by a terminator. The size therefore counts
    // the leading zero and the 33 characters (17 of prefix, 16 hex digits); passing the size of
    // the whole structure would make the zero padding part of the name.
    size_t n = strlen(name);
    memcpy(a.sun_path + 1, name, n);  // sun_path[0] = 0: the abstract namespace
    *size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

// Returns a listening socket that holds the name for as long as it is open, or -1. The window
// record keeps it in findSocket, and destroying the window closes it, which frees the name.
// SOCK_CLOEXEC keeps programs started from here from holding the name open.
int Announce(const std::string& className, const std::string& title) {
    socklen_t size;
    sockaddr_un a = FindAddress(className, title, &size);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd, 16) != 0) {
        close(fd);  // another window of that name holds it already
        return -1;
    }
    return fd;
}

// Connecting is only a probe: it succeeds once a socket listens under that name, without an
// accept, and no data is sent. It would also reach a socket of this process, so FindWindowW looks
// through its own windows first.
bool AnnouncedElsewhere(const std::string& className, const std::string& title) {
    socklen_t size;
    sockaddr_un a = FindAddress(className, title, &size);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool found = connect(fd, reinterpret_cast<sockaddr*>(&a), size) == 0;
    close(fd);
    return found;
}

// Every window of another process is represented by this one pointer. It is not null, so
// FindWindowW can report a match, but a call that looks it up, such as SendMessageW, fails with
// ERROR_INVALID_WINDOW_HANDLE.
HWND__* ForeignWindow() {
    static HWND__* w = new HWND__;  // a token only: never in the table
    return w;
}

}  // namespace

namespace platform {

// Gives 1, 2, 3 and so on across all threads, so a later title change always carries a larger
// number than an earlier one.
unsigned long long NextChange() {
    static std::atomic<unsigned long long> counter{0};
    return ++counter;
}

// Null and integer resource values both give an empty string; an integer below 0x10000 is not an
// address and must not be read as text.
std::string WindowTextUtf8(LPCWSTR text) {
    std::string out;
    if (text && !IS_INTRESOURCE(text))
        codepage::EncodeUtf8(text, std::char_traits<char16_t>::length(text), out, nullptr);
    return out;
}

WString WindowTextWide(const std::string& text) {
    WString out;
    codepage::DecodeUtf8(text.data(), text.size(), false, out, nullptr);
    return out;
}

// Made on first use. Ownership is shared with the windows and the senders, so the queue object
// outlives its thread while one of them still refers to it.
std::shared_ptr<ThreadQueue> CurrentThreadQueue() {
    if (!t_queue.queue)
        t_queue.queue = std::make_shared<ThreadQueue>();
    return t_queue.queue;
}

// The procedure pointer is copied under the table's lock and called after it is released. A handle
// that is no longer in the table gives 0 and sets the last error.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure;
    {
        std::lock_guard<std::recursive_mutex> g(WindowTableLock());
        HWND__* w = FindWindowRecord(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = w->procedure;
    }
    // The procedure runs outside the table's lock: it may call back in.
    if (procedure)
        return procedure(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Each round tests done(), then handles one sent message, and only then dispatches one posted
// message. The time limit is looked at only when both queues have nothing to offer, so a limit of
// 0 still works off what is already waiting.
bool PumpMessages(const std::function<bool()>& done, DWORD milliseconds) {
    std::shared_ptr<ThreadQueue> q = CurrentThreadQueue();
    // For 0xFFFFFFFF this lies about 49.7 days ahead but is not consulted: that value means no
    // limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (done())
            return true;
        if (HandleOneSent(q))
            continue;
        MSG msg;
        bool have = false;
        {
            std::unique_lock<std::mutex> g(q->lock);
            // Something may have been sent since HandleOneSent looked. In that case nothing is
            // taken here and the next round handles the sent message first.
            if (q->sent.empty()) {
                auto it = q->posted.begin();
                // WM_QUIT entries are stepped over and left in place, so the outer GetMessageW
                // loop still sees them and ends.
                while (it != q->posted.end() && it->message == WM_QUIT)
                    ++it;
                if (it != q->posted.end()) {
                    // Copied out so that it can be dispatched after the lock is released; its
                    // procedure may well post to this queue.
                    msg = *it;
                    q->posted.erase(it);
                    have = true;
                } else if (milliseconds != 0xFFFFFFFFu &&
                           std::chrono::steady_clock::now() >= deadline) {
                    // The last test of done() runs with the queue's lock held, so the callback
                    // must not post to this thread or pump its messages.
                    return done();
                } else {
                    // Wake now and then: done() may change without a message.
                    q->changed.wait_for(g, std::chrono::milliseconds(20));
                    continue;
                }
            }
        }
        if (have)
            DispatchMessageW(&msg);
    }
}

// Returns a copy made under the lock. An unknown window gives an empty string and leaves the last
// error alone.
std::string WindowText(HWND window) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* w = FindWindowRecord(window);
    return w ? w->title : std::string();
}

// Replaces the count rather than adding to it; 0 cancels failures still pending.
void FailWindowCreation(int n) {
    g_failCreation = n;
}

}  // namespace platform

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> target;
    {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = platform::FindWindowRecord(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The shared pointer is copied under the table's lock, so the queue stays valid even if
        // the window is removed straight afterwards.
        target = w->queue;
    }
    std::shared_ptr<ThreadQueue> self = platform::CurrentThreadQueue();
    // A window of the calling thread, or one without a queue, is called directly; queueing to
    // oneself and then waiting would only be a detour.
    if (!target || target == self)
        return platform::CallWindowProcedure(window, message, wParam, lParam);
    SentMessage m{window, message, wParam, lParam, 0, false, self};
    {
        std::lock_guard<std::mutex> g(target->lock);
        // The window's thread has ended and nobody would answer, so the result is 0 at once.
        if (!target->alive)
            return 0;
        target->sent.push_back(&m);
        target->changed.notify_all();
    }
    // Wait for the answer, handling what others send this thread meanwhile.
    for (;;) {
        {
            // The done flag is set under this same lock, and the wait tests its condition before
            // sleeping, so an answer that arrives early is not missed.
            std::unique_lock<std::mutex> g(self->lock);
            if (m.done)
                return m.result;
            if (self->sent.empty()) {
                self->changed.wait(g, [&] { return m.done || !self->sent.empty(); });
                if (m.done)
                    return m.result;
            }
        }
        // Needed when two threads send to each other: if the receiver's procedure sends back to
        // this thread, it waits for an answer that only this call can give. Posted messages stay
        // queued meanwhile.
        HandleOneSent(self);
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> target;
    if (!window) {
        // A message without a window goes to the caller's own queue; GetMessageW returns it, but
        // DispatchMessageW drops it.
        target = platform::CurrentThreadQueue();
    } else {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = platform::FindWindowRecord(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        target = w->queue ? w->queue : platform::CurrentThreadQueue();
    }
    std::lock_guard<std::mutex> g(target->lock);
    if (!target->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    target->posted.push_back(MSG{window, message, wParam, lParam, 0, POINT{0, 0}});
    target->changed.notify_all();
    return TRUE;
}

// Sets a flag instead of queueing an entry, so messages posted before or after it are still
// delivered first. A second call before the quit is reported replaces the exit code.
void PostQuitMessage(int exitCode) {
    std::shared_ptr<ThreadQueue> q = platform::CurrentThreadQueue();
    std::lock_guard<std::mutex> g(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
    q->changed.notify_all();
}

BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) {
    std::shared_ptr<ThreadQueue> q = platform::CurrentThreadQueue();
    for (;;) {
        if (HandleOneSent(q))
            continue;
        std::unique_lock<std::mutex> g(q->lock);
        // Going round again releases the lock and handles a message sent since the check above;
        // sent messages come before posted ones.
        if (!q->sent.empty())
            continue;
        if (!q->posted.empty()) {
            *msg = q->posted.front();
            q->posted.pop_front();
            // A WM_QUIT that was posted like an ordinary message ends the loop too.
            return msg->message != WM_QUIT;
        }
        if (q->quit) {
            // The request is reported once; with the flag left set, every later message loop on
            // this thread would end immediately.
            q->quit = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, POINT{0, 0}};
            return FALSE;
        }
        // The lock is held from the checks up to the wait, so no notification is lost, and a
        // wake-up without cause just repeats the checks.
        q->changed.wait(g);
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd)
        return 0;
    return platform::CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

// 0 means the message was not consumed, so a usual loop goes on to dispatch it.
int TranslateAcceleratorW(HWND, HACCEL, LPMSG) {
    return 0;
}

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || IS_INTRESOURCE(windowClass->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_classLock);
    // Names are stored in upper case, so "Main" and "MAIN" are the same class.
    std::string name = Upper(platform::WindowTextUtf8(windowClass->lpszClassName));
    if (Classes().count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    Classes()[name] = WindowClass{windowClass->lpfnWndProc, windowClass->hInstance};
    // The size already includes the new class: the first one gets 0xC001, the second 0xC002.
    // CreateWindowExW finds classes by name, not by this number.
    return static_cast<ATOM>(0xC000 + Classes().size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    std::string name = platform::WindowTextUtf8(className);
    WindowClass wc;
    {
        std::lock_guard<std::mutex> g(g_classLock);
        auto it = Classes().find(Upper(name));
        if (it == Classes().end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Copied so the class can be used after the lock is released.
        wc = it->second;
    }
    // Takes one unit from the failure count. A failed exchange reloads n, so several threads
    // creating windows each use up a separate unit. With a count of 2, the first call sees 2 and
    // stores 1, the second sees 1 and stores 0, and both fail; the third sees 0 and goes on.
    int n = g_failCreation.load();
    while (n > 0 && !g_failCreation.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The default applies to the pair: y is ignored when x is CW_USEDEFAULT, as is height when
    // width is.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    auto* w = new HWND__;
    w->rect = RECT{x, y, x + width, y + height};
    w->style = style;
    w->exStyle = exStyle;
    w->parent = parent;
    w->procedure = wc.procedure;
    w->title = platform::WindowTextUtf8(title);
    w->className = name;
    // For a child window the menu argument carries its control id, as in Win32.
    if (style & WS_CHILD)
        w->id = static_cast<LONG>(reinterpret_cast<intptr_t>(menu));
    // Only top-level windows are announced. When the name is already taken this is -1 and the
    // window is still created.
    if (!(style & WS_CHILD))
        w->findSocket = Announce(name, w->title);
    // Must come before WM_CREATE, because CallWindowProcedure looks the handle up in the table. It
    // also ties the window to the calling thread's queue.
    platform::AddWindowRecord(w);
    // Filled by position: the structure lists cy, cx, y, x, so height stands before width and y
    // before x.
    CREATESTRUCTW cs{
        param, instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        title, className, exStyle};
    if (platform::CallWindowProcedure(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w);
        return nullptr;
    }
    return w;
}

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                   int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExW(0, className, title, style, x, y, width, height, parent, menu, instance,
                           param);
}

BOOL DestroyWindow(HWND window) {
    std::vector<HWND> children;
    {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = platform::FindWindowRecord(window);
        if (!w || w == GetDesktopWindow()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->queue && w->queue != platform::CurrentThreadQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The records are still in the table during WM_DESTROY, so the procedures can query their
    // windows. The list of children is a copy and a procedure may destroy a sibling, hence the
    // check of each handle. The records go last.
    platform::CallWindowProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : platform::ChildWindows(window))
        if (IsWindow(child))
            platform::CallWindowProcedure(child, WM_DESTROY, 0, 0);
    platform::RemoveWindowTree(window);
    return TRUE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETTEXT: {
            std::string text = platform::WindowTextUtf8(reinterpret_cast<LPCWSTR>(lParam));
            std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
            HWND__* w = platform::FindWindowRecord(window);
            if (!w)
                return FALSE;
            w->title = text;
            // Marks the title as changed, even when the new text equals the old.
            w->changed = platform::NextChange();
            return TRUE;
        }
        case WM_GETTEXT: {
            WString text = platform::WindowTextWide(platform::WindowText(window));
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            size_t size = static_cast<size_t>(wParam);
            if (!out || size == 0)
                return 0;
            // The size counts the terminator. For the title "Hello" and a size of 4, three
            // characters and a zero are written and 3 is returned.
            size_t n = std::min(text.size(), size - 1);
            memcpy(out, text.data(), n * sizeof(WCHAR));
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            // Counted in UTF-16 units without the terminator, so a buffer for WM_GETTEXT needs one
            // more.
            return static_cast<LRESULT>(
                platform::WindowTextWide(platform::WindowText(window)).size());
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    std::string cls = platform::WindowTextUtf8(className), ttl = platform::WindowTextUtf8(title);
    // Goes through a copied list in order of creation, so the oldest match wins. The lock is taken
    // anew for each window, which may have been destroyed since the list was made; the record is
    // therefore looked up again.
    for (HWND w : platform::ChildWindows(nullptr)) {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* r = platform::FindWindowRecord(w);
        if (r && (!className || Upper(r->className) == Upper(cls)) &&
            (!title || Upper(r->title) == Upper(ttl)))
            return w;
    }
    // Both names are needed, because the socket's name is a hash over both and cannot be searched
    // by one alone.
    if (className && title && AnnouncedElsewhere(cls, ttl))
        return ForeignWindow();
    return nullptr;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!IsWindow(window))
        return FALSE;
    // Sent as a message so that the change runs on the window's own thread and its procedure can
    // handle it differently.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
    if (!text || size <= 0)
        return 0;
    // Leaves a valid empty string in the buffer if the message goes unanswered.
    text[0] = 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size),
                                         reinterpret_cast<LPARAM>(text)));
}

// Returns the earlier visibility, not success. Every value other than 0 shows the window; only the
// style bit changes and no message is sent.
BOOL ShowWindow(HWND window, int show) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = platform::FindWindowRecord(window);
    if (!w)
        return FALSE;
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    if (show == 0)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return wasVisible;
}

// Looks at the window's own bit only; a hidden parent makes no difference.
BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = platform::FindWindowRecord(window);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before the call, so enabling an enabled window gives
// FALSE.
BOOL EnableWindow(HWND window, BOOL enable) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = platform::FindWindowRecord(window);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = platform::FindWindowRecord(window);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) {
    // The address serves as a cursor handle that is not null, the same for every name.
    static char arrow;
    return reinterpret_cast<HCURSOR>(&arrow);
}
