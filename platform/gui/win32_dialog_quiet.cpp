// The non-interactive agent: nobody to ask, so the default answer is taken
// and what was shown is logged.
#include <chrono>

#include "platform/gui/dialog_progress.h"

namespace platform {

namespace {

void Log(const std::string& line) {
    fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
}

}  // namespace

// No input is read here: the answer follows from the box's type bits alone, and its text only
// reaches the log.
int NonInteractiveDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    int answer = MessageBoxDefaultButton(box.type);
    std::string line =
        DescribeMessageBox(box) + " -> " + MessageBoxButtonName(answer) + " (no one to ask)\n";
    Log(line);
    return answer;
}

// A form is ended in growing steps: Enter, then Escape, then Close, and last ForceEnd, which the
// dialog procedure cannot refuse. Ended is checked between the steps, so a dialog that accepts
// Enter is not cancelled afterwards.
void NonInteractiveDialogAgent::RunDialog(DialogSession& dialog) {
    DialogView view = dialog.View();
    if (view.HasProgress()) {
        // One plain line for each folder, when it is done.
        ProgressFollower follower;
        std::string last;
        auto start = ProgressFollower::Clock::now();
        // The first Update only sets the starting point and reports no new folder, so the loop
        // begins with nothing to log.
        follower.Update(view, start);
        while (!dialog.Wait(200)) {
            DialogView now = dialog.View();
            auto at = ProgressFollower::Clock::now();
            if (follower.Update(now, at)) {
                // By now the view already shows the next folder, so the finished one is logged
                // from the line kept at the previous poll.
                if (!last.empty())
                    Log(last + "\n");
                start = at;
            }
            long seconds = static_cast<long>(std::chrono::duration<double>(at - start).count());
            last = follower.Line(now, at) + " | " + std::to_string(seconds) + " s";
        }
        if (!last.empty())
            Log(last + "\n");
        return;
    }
    Log(DescribeDialog(view) + " -> Enter (no one to ask)\n");
    dialog.Enter();
    if (dialog.Ended())
        return;
    Log(DescribeDialog(dialog.View()) + " stays open -> Cancel (no one to ask)\n");
    dialog.Escape();
    if (dialog.Ended())
        return;
    dialog.Close();
    if (!dialog.Ended())
        dialog.ForceEnd(IDCANCEL);
}

bool NonInteractiveDialogAgent::AnswerOpenFile(const OpenFileRequest& request, std::string&) {
    Log("file chooser [" + request.title + "] -> Cancel (no one to ask)\n");
    return false;
}

}  // namespace platform
