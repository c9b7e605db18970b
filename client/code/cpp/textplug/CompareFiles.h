// Document comparison in Word: the Java application extracts two versions of a tracked document
// into temporary files and sends "CompareFiles"; handleCompareFiles answers at once, then has Word
// merge the older version (FileName1) into the newer one (FileName2), so that Word shows the
// differences as tracked changes in the newer version's file, stamps that result with the tracking
// metadata of the request and tells the user that it is a temporary file.
//
// Everything runs on Word's UI thread, inside the connector timer's tick; the message boxes and
// dialogs pump the thread's messages while they are open, so further ticks answer the Java
// application meanwhile. A "CompareFiles" that arrives then is refused (1/503 "Another comparison
// is in progress"), its files left as they are.
#pragma once

#include <windows.h>

#include "Exceptions.h"
#include "addinMessage.h"

namespace lumivale {

// A failed step of the comparison: the user message is the step's text, the code 503.
class CMSTextPlugException : public ApplicationException {
public:
    CMSTextPlugException(const wchar_t* userMessage, DWORD errorCode) : ApplicationException(userMessage), m_errorCode(errorCode) {}
    DWORD GetErrorCode() const { return m_errorCode; }

private:
    DWORD m_errorCode;
};

// What the Compare/Merge Result dialog shows and gives back.
struct CompareResultDialogData {
    virtual ~CompareResultDialogData() = default;
    bool doNotShowAgain = false;
};

// Shows the modal Compare/Merge Result dialog (no owner) from the add-in's module; the end code:
// 1 for OK and the close box, 2 for Escape, -1 when it cannot be shown.
INT_PTR CompareMergeResultDialog(CompareResultDialogData* data);
INT_PTR CALLBACK CompareResultDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The "CompareFiles" command.
//   request: "FileName1", "Author1LongName", "Author1ShortName" (the older version),
//            "FileName2", "Author2LongName", "Author2ShortName" (the newer version, which becomes
//            the result), "Lumivale ExtendedVersionId" and other "Lumivale " elements (the result's
//            metadata; "Lumivale TimeStamp" is not copied)
//   reply:   RPY "Status" = "Successful"; ERR 1/500 "Bad compare files request" (a missing file or
//            author element); ERR 1/503 for an embedded Word.
// A failure after the reply goes to the user (a message box) and the log, not to the Java
// application. The files the request names are the comparison's temporary copies: they are
// deleted at the end on every way out (a failure, a cancel, a bad request), version B's file only
// when it does not hold the merge result; an embedded Word deletes nothing. The result must be a
// document the add-in recorded as open (a user is configured), else the comparison fails.
void handleCompareFiles(AddinMessage* request);

}  // namespace lumivale
