/*
 * Puts a scripted agent in place of the current dialog agent for the lifetime of the object, then
 * restores the previous one. Problems are reported with ADD_FAILURE, which marks the test failed
 * without ending it.
 */
#include "tests/support/DialogScript.h"

#include <gtest/gtest.h>

namespace qbtest {

DialogScript::DialogScript() {
    m_agent.onFailure = [](const std::string& why) { ADD_FAILURE() << why; };
    m_previous = platform::SetDialogAgent(&m_agent);
}

DialogScript::~DialogScript() {
    platform::SetDialogAgent(m_previous);
    if (size_t n = m_agent.Pending())
        ADD_FAILURE() << n << " expected dialog(s) never shown";
}

DialogScript& DialogScript::ExpectMessageBox(int answer, const std::string& textPart,
                                             const std::string& captionPart, UINT type) {
    m_agent.ExpectMessageBox(answer, textPart, captionPart, type);
    return *this;
}

}  // namespace qbtest
