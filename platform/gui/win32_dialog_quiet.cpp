// The non-interactive agent: nobody to ask, so the default answer is taken
// and what was shown is logged.
#include <chrono>

#include "platform/gui/win32_dialog.h"

namespace platform {

std::string ProgressLine(const DialogView& view, double itemsPerSecond);

namespace {

void Log(const std::string& line) {
    fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
}

}  // namespace

int NonInteractiveDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    int answer = MessageBoxDefaultButton(box.type);
    std::string line =
        DescribeMessageBox(box) + " -> " + MessageBoxButtonName(answer) + " (no one to ask)\n";
    Log(line);
    return answer;
}

void NonInteractiveDialogAgent::RunDialog(DialogSession& dialog) {
    DialogView view = dialog.View();
    if (view.HasProgress()) {
        // One plain line for each folder, when it is done.
        std::string caption = view.caption, last;
        auto start = std::chrono::steady_clock::now();
        while (!dialog.Wait(200)) {
            DialogView now = dialog.View();
            if (now.caption != caption && !last.empty()) {
                Log(last + "\n");
                start = std::chrono::steady_clock::now();
            }
            caption = now.caption;
            double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            last = ProgressLine(now, 0) + " | " + std::to_string(static_cast<long>(elapsed)) + " s";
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
