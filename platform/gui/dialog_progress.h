// How the terminal and non-interactive agents follow a progress dialog; only
// their sources include this.
#pragma once

#include <chrono>
#include <string>

#include "platform/gui/win32_dialog.h"

namespace platform {

// The progress line: the caption (the folder), item n of total with the
// percentage, the other texts (the subject), the rate and the time left.
std::string ProgressLine(const DialogView& view, double itemsPerSecond);

// Follows one progress dialog from view to view: which folder it shows,
// whether its bar and texts belong to that folder yet (a new caption comes
// before the first update of its folder), and the folder's rate.
class ProgressFollower {
  public:
    typedef std::chrono::steady_clock Clock;
    // True when this view begins a new folder.
    bool Update(const DialogView& view, Clock::time_point now);
    std::string Line(const DialogView& view, Clock::time_point now) const;

  private:
    bool m_started = false;
    bool m_captionChanged = false;  // since the dialog opened
    bool m_stale = false;
    std::string m_caption;
    int m_startPosition = 0;
    Clock::time_point m_startTime;
};

}  // namespace platform
