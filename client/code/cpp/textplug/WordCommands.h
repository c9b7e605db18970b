// The Word add-in's helpers for its menu and its intercepted commands.
#pragma once

#include <string>

#include "AutomationObject.h"

namespace lumivale {

// Word's built-in controls whose clicks the add-in handles first, in the order they are looked up.
constexpr long kWordSaveAsControl = 748;
constexpr long kWordSendAsAttachmentControl = 2188;
constexpr long kInterceptedWordControls[] = {2188, 224, 3621, 287, 9377, 4387, 7226, 7227, 748};

// Keeps the add-in's command-bar changes out of the user's Normal template: while it lives Word's
// customization context is the Normal template, whose saved state it restores with the context.
// The restore never throws: a failing call is logged and the other restore still runs.
class CustomizationContextGuard {
public:
    // Throws the COM error of a failing call.
    CustomizationContextGuard();
    ~CustomizationContextGuard();
    CustomizationContextGuard(const CustomizationContextGuard&) = delete;
    CustomizationContextGuard& operator=(const CustomizationContextGuard&) = delete;

private:
    AutomationObject m_application;
    AutomationObject m_savedContext;
    AutomationObject m_normalTemplate;
    bool m_templateWasSaved;
};

// The window class of the mail client's active window while Word edits one of its messages.
bool IsMailEditorWindowClass(const char* className);

}  // namespace lumivale
