// The terminal agent: what a person running the program on a terminal sees
// and answers.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/gui/dialog_progress.h"

namespace {

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through unchanged, so the
// text stays valid.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Cuts UTF-8 text to at most columns characters.
std::string Fit(const std::string& s, size_t columns) {
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so the cut falls just
    // before the lead byte of the first character too many and never inside one. With columns 2,
    // "aéb" (four bytes) returns its first three bytes, "aé".
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > columns)
            return s.substr(0, i);
    }
    return s;
}

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" rather than "0:60", and
// 3725.4 gives "1:02:05".
std::string Duration(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char b[32];
    if (s >= 3600)
        snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

}  // namespace

namespace platform {

std::string ProgressLine(const DialogView& view, double itemsPerSecond) {
    const ControlView* bar = nullptr;
    std::vector<std::string> texts;
    bool first = true;
    for (const ControlView& c : view.controls) {
        if (c.kind == ControlView::kProgress)
            bar = &c;
        else if (c.kind == ControlView::kLabel && c.visible) {
            // The first visible label is held back, even when it is empty, because the item count
            // takes its place once the bar has something to show.
            if (!first && !c.text.empty())
                texts.push_back(c.text);
            first = false;
        }
    }
    std::string line = view.caption;
    const ControlView* count = nullptr;
    for (const ControlView& c : view.controls)
        if (c.kind == ControlView::kLabel && c.visible) {
            count = &c;
            break;
        }
    // A bar at 0 in a range of 0 to 100 is taken as not yet in use, and the first label's text is
    // shown instead. Requiring rangeMax above rangeMin also keeps the division by span from
    // dividing by zero.
    if (bar && !(bar->rangeMin == 0 && bar->rangeMax == 100 && bar->position == 0) &&
        bar->rangeMax > bar->rangeMin) {
        long span = bar->rangeMax - bar->rangeMin;
        long done = bar->position - bar->rangeMin;
        char b[96];
        snprintf(b, sizeof b, ": item %d of %d (%ld%%)", bar->position, bar->rangeMax,
                 done * 100 / span);
        line += b;
        if (itemsPerSecond > 0) {
            snprintf(b, sizeof b, "%.1f items/s", itemsPerSecond);
            texts.push_back(b);
            texts.push_back(Duration((bar->rangeMax - bar->position) / itemsPerSecond) + " left");
        }
    } else if (count && !count->text.empty()) {
        line += ": " + count->text;
    }
    for (const std::string& t : texts)
        line += " | " + t;
    return line;
}

namespace {

// A view without a bar yields zeros, and with several bars the last one counts.
void Bar(const DialogView& view, int* max, int* position, unsigned long long* changed) {
    *max = *position = 0;
    *changed = 0;
    for (const ControlView& c : view.controls)
        if (c.kind == ControlView::kProgress) {
            *max = c.rangeMax;
            *position = c.position;
            *changed = c.changed;
        }
}

}  // namespace

// Returns true when the view has moved on to another folder, so that the caller can finish the
// previous folder's line. It must be called with each new view before Line, because Line measures
// from the start position and time kept here.
bool ProgressFollower::Update(const DialogView& view, Clock::time_point now) {
    int max, position;
    unsigned long long barChanged;
    Bar(view, &max, &position, &barChanged);
    bool newFolder = false;
    if (!m_started || view.caption != m_caption) {
        newFolder = m_started;
        m_captionChanged = m_started;
        m_started = true;
        m_caption = view.caption;
        m_startPosition = position;
        // A bar that moves back below its start means a new run under the same caption. This is
        // not tested while stale: after a caption change the old bar may stand at 200, and its
        // drop to 1 would report the same new folder a second time.
        m_startTime = now;
    } else if (!m_stale && position < m_startPosition) {
        newFolder = true;  // the same name again: another folder
        m_startPosition = position;
        m_startTime = now;
    }
    // A new caption comes before its folder's first update: until the bar
    // changes after it, the bar and texts are still the last folder's.
    bool stale = m_captionChanged && barChanged < view.captionChanged;
    // The first bar update after a caption change becomes the new starting point. If the caption
    // was stamped 7 and the bar 5, the view is stale; once the bar is stamped 8, the rate is
    // measured from that position and moment, not from the old folder's.
    if (m_stale && !stale) {
        m_startPosition = position;
        m_startTime = now;
    }
    m_stale = stale;
    return newFolder;
}

// While the bar still belongs to the previous folder only the caption is returned, so old counts
// never appear under a new name.
std::string ProgressFollower::Line(const DialogView& view, Clock::time_point now) const {
    if (m_stale)
        return view.caption;
    int max, position;
    unsigned long long barChanged;
    Bar(view, &max, &position, &barChanged);
    double elapsed = std::chrono::duration<double>(now - m_startTime).count();
    // No rate is given in the first half second, when a few items would make a wild estimate.
    // Going from position 10 to 60 in 5 seconds gives 10 items per second.
    double rate =
        elapsed >= 0.5 && position > m_startPosition ? (position - m_startPosition) / elapsed : 0;
    return ProgressLine(view, rate);
}

TerminalDialogAgent::TerminalDialogAgent(FILE* in, FILE* out) : m_in(in), m_out(out) {}

// Asks until the reply fits a button. An empty line takes the default button, and a type that
// yields no buttons returns 0 without asking.
int TerminalDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    std::vector<int> buttons = MessageBoxButtons(box.type);
    if (buttons.empty())
        return 0;
    int def = MessageBoxDefaultButton(box.type);
    const char* icon = MessageBoxIconName(box.type);
    fprintf(m_out, "\n=== %s%s%s%s ===\n%s\n", box.caption.c_str(), *icon ? " (" : "", icon,
            *icon ? ")" : "", box.text.c_str());
    for (;;) {
        for (size_t i = 0; i < buttons.size(); ++i)
            fprintf(m_out, "  %zu) %s%s", i + 1, MessageBoxButtonName(buttons[i]),
                    buttons[i] == def ? " [default]" : "");
        fprintf(m_out, "\nChoice: ");
        fflush(m_out);
        char line[256];
        // At end of input nobody can answer, so the box is treated as closed. A box without a
        // close button falls back to its default, which keeps this loop from running forever.
        if (!fgets(line, sizeof line, m_in)) {
            int close = MessageBoxCloseButton(box.type);
            fprintf(m_out, "\n");
            return close ? close : def;
        }
        // A line longer than the buffer is read whole and refused.
        bool whole = strchr(line, '\n') != nullptr || feof(m_in);
        // Without this the tail of the long line would come back from the next fgets as a separate
        // answer.
        if (!whole) {
            int c;
            while ((c = fgetc(m_in)) != EOF && c != '\n') {
            }
        }
        std::string choice = line;
        while (!choice.empty() && (choice.back() == '\n' || choice.back() == '\r' ||
                                   choice.back() == ' ' || choice.back() == '\t'))
            choice.pop_back();
        size_t start = choice.find_first_not_of(" \t");
        choice = start == std::string::npos ? "" : Lower(choice.substr(start));
        if (whole && choice.empty())
            return def;
        // Accepts the number, the full name or the first letter, in either case. With buttons
        // named Yes and No, "2", "no" and "N" all pick the second. When two names share a first
        // letter, the earlier button wins.
        for (size_t i = 0; whole && i < buttons.size(); ++i) {
            std::string name = Lower(MessageBoxButtonName(buttons[i]));
            if (choice == std::to_string(i + 1) || choice == name ||
                (choice.size() == 1 && choice[0] == name[0]))
                return buttons[i];
        }
        fprintf(m_out, "Please choose one of:");
    }
}

// Returns false only if input ended before a single character came. An empty line is therefore
// true with an empty string, and a last line without a newline still counts.
bool TerminalDialogAgent::ReadLine(std::string& line, bool hidden, const char* prompt) {
    int fd = fileno(m_in);
    bool tty = hidden && isatty(fd);
    termios old{};
    // Terminal settings are touched only for hidden input from a real terminal; piped input is
    // read as it is. Line editing stays on, since only ECHO is cleared.
    if (tty) {
        tcgetattr(fd, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    // The prompt comes once echo is off, so nothing typed after it shows.
    if (prompt) {
        fputs(prompt, m_out);
        fflush(m_out);
    }
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(m_in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (tty) {
        // The old settings must come back on the way out, or the shell would stay without echo.
        // The user's own newline was not shown, so one is printed here.
        tcsetattr(fd, TCSANOW, &old);
        fprintf(m_out, "\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void TerminalDialogAgent::RunDialog(DialogSession& dialog) {
    if (dialog.View().HasProgress())
        RunProgress(dialog);
    else
        RunForm(dialog);
}

// Redraws a single line about ten times a second until the dialog ends by itself, while watching
// for keys. There must be no return between the two tcsetattr calls, or the terminal would be left
// unechoed and deaf to Ctrl-C.
void TerminalDialogAgent::RunProgress(DialogSession& dialog) {
    int fd = fileno(m_in);
    bool tty = isatty(fd);
    termios old{};
    if (tty) {
        // Keys one at a time, unechoed; Ctrl-C arrives as a key, not a signal.
        tcgetattr(fd, &old);
        termios raw = old;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        // With VMIN and VTIME both 0, read returns at once even when no key is waiting, so the
        // dialog's messages are never held up by the keyboard.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    size_t columns = 80;
    winsize ws{};
    if (ioctl(fileno(m_out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        columns = ws.ws_col;
    std::string last;
    ProgressFollower follower;
    bool inputOpen = true;
    while (!dialog.Ended()) {
        dialog.Wait(100);
        if (dialog.Ended())
            break;
        DialogView view = dialog.View();
        auto now = ProgressFollower::Clock::now();
        if (follower.Update(view, now) && !last.empty()) {
            fprintf(m_out, "\n");  // the last folder's line stays
            last.clear();
        }
        // One column is left free. A line filling the full width could wrap, and the carriage
        // return would then go back only to the start of the second row.
        std::string line = Fit(follower.Line(view, now), columns - 1);
        if (line != last) {
            // The escape sequence erases to the end of the row, so a shorter line leaves no
            // remains of a longer one.
            fprintf(m_out, "\r%s\x1b[K", line.c_str());
            fflush(m_out);
            last = line;
        }
        // Takes all the keys waiting, without blocking. At the end of a pipe or file, poll keeps
        // reporting the descriptor as ready and read gives 0 bytes, so inputOpen stops any further
        // polling.
        while (inputOpen) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP)))
                break;
            char key;
            if (read(fd, &key, 1) != 1) {
                inputOpen = false;  // end of input: nothing more to read
                break;
            }
            // Key 3 is Ctrl-C. Escape only asks the dialog to cancel; the loop goes on until the
            // dialog has really ended.
            if (key == 'q' || key == 'Q' || key == 3)
                dialog.Escape();
        }
    }
    if (tty)
        tcsetattr(fd, TCSANOW, &old);
    if (!last.empty())
        fprintf(m_out, "\n");
    fflush(m_out);
}

// Each turn takes a fresh view, prints it, reads one command and applies it, so changes made by
// the dialog procedure show up at the next turn. The pointers in numbered refer into this turn's
// view, and the numbers may change from one turn to the next.
void TerminalDialogAgent::RunForm(DialogSession& dialog) {
    while (!dialog.Ended()) {
        DialogView view = dialog.View();
        fprintf(m_out, "\n=== %s ===\n", view.caption.c_str());
        std::vector<const ControlView*> numbered;
        std::string buttons;
        for (const ControlView& c : view.controls) {
            if (!c.visible || c.kind == ControlView::kImage || c.kind == ControlView::kProgress)
                continue;
            // A label that does not notify cannot be clicked, so it gets no number. One that does
            // is listed further down as a link.
            if (c.kind == ControlView::kLabel && !c.notifies) {
                if (!c.text.empty())
                    fprintf(m_out, "    %s\n", c.text.c_str());
                continue;
            }
            numbered.push_back(&c);
            size_t n = numbered.size();
            if (c.kind == ControlView::kPushButton) {
                buttons +=
                    "  " + std::to_string(n) + ") <" + c.text + ">" + (c.isDefault ? "*" : "");
                continue;
            }
            std::string shown;
            switch (c.kind) {
                case ControlView::kCheckBox:
                    shown = std::string(c.checked ? "[x] " : "[ ] ") + c.text;
                    break;
                case ControlView::kRadioButton:
                    shown = std::string(c.checked ? "(o) " : "( ) ") + c.text;
                    break;
                case ControlView::kEdit:
                    // A password appears only as stars, one for each byte of its text.
                    shown = "[" + (c.password ? std::string(c.text.size(), '*') : c.text) + "]";
                    break;
                case ControlView::kComboBox:
                    shown = "[" + c.text + "] of:";
                    for (size_t i = 0; i < c.items.size(); ++i)
                        shown += " " + std::to_string(i + 1) + "=" + c.items[i];
                    break;
                default:
                    shown = "<" + c.text + ">";  // a link
            }
            fprintf(m_out, " %2zu) %s%s\n", n, shown.c_str(), c.enabled ? "" : " (disabled)");
        }
        if (!buttons.empty())
            fprintf(m_out, "%s\n", buttons.c_str());
        fprintf(m_out, "Number to change or press, Enter for the default button, esc to cancel: ");
        fflush(m_out);
        std::string line;
        if (!ReadLine(line, false)) {
            fprintf(m_out, "\n");
            // Close gives the dialog procedure its chance to clean up. ForceEnd follows if the
            // dialog refuses, since otherwise each new turn would meet the same end of input.
            dialog.Close();
            if (!dialog.Ended())
                dialog.ForceEnd(IDCANCEL);  // nobody is left to answer
            return;
        }
        line = Lower(Trim(line));
        if (line.empty()) {
            dialog.Enter();
            continue;
        }
        if (line == "esc" || line == "escape") {
            dialog.Escape();
            continue;
        }
        char* end = nullptr;
        unsigned long n = strtoul(line.c_str(), &end, 10);
        // The whole line has to be a number within the list. Anything else, such as "0", "3x" or
        // "cancel", is compared with the captions of the push buttons instead.
        if (!end || *end || n == 0 || n > numbered.size()) {
            bool pressed = false;
            for (const ControlView* c : numbered)
                if (c->kind == ControlView::kPushButton && Lower(c->text) == line) {
                    dialog.Click(c->id);
                    pressed = true;
                    break;
                }
            if (!pressed)
                fprintf(m_out, "No such field or button.\n");
            continue;
        }
        const ControlView& c = *numbered[n - 1];
        if (c.kind == ControlView::kEdit) {
            std::string value;
            // If input ends here the field keeps its text, and the next turn's ReadLine closes the
            // dialog.
            if (ReadLine(value, c.password, "New value: ") && !dialog.SetText(c.id, value))
                fprintf(m_out, "That field does not take this.\n");
        } else if (c.kind == ControlView::kComboBox) {
            fprintf(m_out, "Choice number%s: ", c.items.empty() ? " or text" : " (or a text)");
            fflush(m_out);
            std::string value;
            if (!ReadLine(value, false))
                continue;
            unsigned long i = strtoul(value.c_str(), &end, 10);
            // A number in the list picks that item, so "2" selects index 1. Other input is offered
            // as text: "9" with three items, or an empty line, which would empty a list that
            // accepts text.
            if (*end == 0 && i >= 1 && i <= c.items.size())
                dialog.Select(c.id, static_cast<int>(i - 1));
            else if (!dialog.SetText(c.id, value))
                fprintf(m_out, "That list takes no text of its own.\n");
        } else {
            dialog.Click(c.id);
        }
    }
}

// The filter names are only shown; the path typed is not checked against them. End of input and a
// blank line both mean cancel.
bool TerminalDialogAgent::AnswerOpenFile(const OpenFileRequest& request, std::string& path) {
    fprintf(m_out, "\n=== %s ===\n", request.title.empty() ? "Open" : request.title.c_str());
    for (const auto& f : request.filters)
        fprintf(m_out, "    %s\n", f.first.c_str());
    fprintf(m_out, "File (empty to cancel): ");
    fflush(m_out);
    std::string line;
    if (!ReadLine(line, false)) {
        fprintf(m_out, "\n");
        return false;
    }
    path = Trim(line);
    return !path.empty();
}

}  // namespace platform
