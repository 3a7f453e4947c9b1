// A scripted dialog agent installed for one test's scope: every box the code
// shows (message boxes, dialogs, file choosers) must have been expected, in order; anything else,
// and any expectation left unmet at the end of the scope, fails the test.
#pragma once

#include "platform/Win32.h"

namespace qbtest {

class DialogScript {
  public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // The next box must contain textPart (and captionPart) and is answered with answer.
    DialogScript& ExpectMessageBox(int answer, const std::string& textPart = "",
                                   const std::string& captionPart = "",
                                   UINT type = platform::ScriptedDialogAgent::kAnyType);
    // The next dialog must come from this template; its script follows.
    platform::DialogExpectation& ExpectDialog(int templateId) {
        return m_agent.ExpectDialog(templateId);
    }
    // The next file chooser is answered with path ("" cancels it).
    DialogScript& ExpectOpenFile(const std::string& path) {
        m_agent.ExpectOpenFile(path);
        return *this;
    }
    platform::ScriptedDialogAgent& Agent() { return m_agent; }

  private:
    platform::ScriptedDialogAgent m_agent;
    platform::DialogAgent* m_previous;
};

}  // namespace qbtest
