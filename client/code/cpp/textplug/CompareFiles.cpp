/*
 * Answers a compare request and then has Word merge two files into one result with tracked
 * changes. The handler parses the message into a request object, replies, and runs a single
 * comparison object through fixed steps: prepare version B, prepare version A, merge, stamp the
 * result. The steps share flags that say what is open, changed or merged, and the destructor reads
 * them to undo whatever is left. Steps stop by throwing; one function turns the exceptions into a
 * result that decides whether the user sees a failure box. A file-wide flag keeps a second
 * comparison from nesting inside a running one.
 */
#include "CompareFiles.h"

#include <comdef.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "AddinProgressDialog.h"
#include "BoundaryGuard.h"
#include "Connect.h"
#include "FileStore.h"
#include "Logger.h"
#include "Properties.h"
#include "SaveDetector.h"
#include "VantorAddinUI.h"
#include "documentCommands.h"

namespace lumivale {

namespace {

Logger* const logger = Logger::GetInstance();

constexpr DWORD CompareErrorCode = 503;
constexpr wchar_t MetadataPrefix[] = L"Lumivale ";
// Counts the trailing space: eight letters plus one. It must change together with the prefix.
constexpr size_t MetadataPrefixLength = 9;
// Word's ProtectionType for an unprotected document, and also the starting value for a version
// that was never opened.
constexpr long NoProtection = -1;
// Word's constants: wdOriginalDocumentFormat, wdMergeTargetSelected, the formatting of the
// merged-in document, wdPrintView.
constexpr long OriginalDocumentFormat = 1;
constexpr long MergeTargetSelected = 0;
constexpr long FormattingFromMerged = 1;
constexpr long PrintView = 3;

constexpr wchar_t CannotCompleteText[] = L"The Compare operation could not be completed";
constexpr wchar_t CannotCompleteCaption[] = L"Lumivale";
constexpr wchar_t ProtectedText[] =
    L"At least one of the selected versions is protected. You must unprotect the document by opening it and selecting "
    L"Unprotect Document in the Tools menu.";
constexpr wchar_t ProtectedCaption[] = L"Could Not Perform Comparison";

// The user closed the progress dialog: the work stops, which is not a failure.
struct CompareCancelled {};

// Being noreturn, it can end a switch case without a break. Run catches the exception as an
// ApplicationException and logs its text.
[[noreturn]] void Fail(const wchar_t* text) { throw CMSTextPlugException(text, CompareErrorCode); }

// One Word call of a step: a COM failure is logged and fails the step with `text`.
template <class Call>
void WordStep(Call&& call, const wchar_t* logLine, const wchar_t* text)
{
    // Only COM errors are translated here; anything else the call throws passes through to Run
    // unchanged.
    try {
        call();
    } catch (const _com_error&) {
        logger->Warn(logLine);
        Fail(text);
    }
}

// The request's elements: the first of each name counts.
struct CompareRequest {
    // These pointers borrow the text of the message's elements, so the message must outlive this
    // object. Null means that no non-empty element of that name came.
    const wchar_t* fileName1 = nullptr;
    const wchar_t* author1LongName = nullptr;
    const wchar_t* author1ShortName = nullptr;
    const wchar_t* fileName2 = nullptr;
    const wchar_t* author2LongName = nullptr;
    const wchar_t* author2ShortName = nullptr;
    UniquePropertyList metadata{NewPropertyList()};

    explicit CompareRequest(const ConnMsg& message)
    {
        if (!metadata)
            throw std::bad_alloc();
        const struct {
            const wchar_t* name;
            const wchar_t** value;
        } fields[] = {{L"FileName1", &fileName1},         {L"Author1LongName", &author1LongName},
                      {L"Author1ShortName", &author1ShortName}, {L"FileName2", &fileName2},
                      {L"Author2LongName", &author2LongName}, {L"Author2ShortName", &author2ShortName}};
        // Holds the names already taken, so that a repeated element cannot replace a field or add
        // a second metadata pair.
        std::set<std::wstring> seen;
        for (const ConnMsgElement* element = message.GetFirstElement(); element; element = element->next) {
            // The empty test comes first, so an empty element does not use up its name: an empty
            // FileName1 followed by a filled one yields the filled one.
            if (element->value.empty() || !seen.insert(element->name).second)
                continue;
            for (const auto& field : fields)
                if (element->name == field.name)
                    *field.value = element->value.c_str();
            // A name shorter than nine characters is compared as it is and cannot match, so
            // "Lumivale" without the space is no metadata.
            if (element->name.compare(0, MetadataPrefixLength, MetadataPrefix) != 0 || element->name == keys::TimeStamp)
                continue;
            // The extended version id has a field of its own outside the pair list, which is why
            // StampResult copies it separately.
            const bool stored = element->name == keys::ExtendedVersionId
                                    ? DupWideString(&metadata->extendedVersionId, element->value.c_str())
                                    : AddPropertyPair(metadata.get(), element->name.c_str(), element->value.c_str());
            if (!stored)
                throw std::bad_alloc();
        }
    }

    bool Complete() const
    {
        // Metadata is not required: a request without it still runs and stamps nothing from the
        // request.
        return fileName1 && author1LongName && author1ShortName && fileName2 && author2LongName && author2ShortName;
    }
};

AutomationObject OpenVersion(const wchar_t* path, bool visible)
{
    const AutomationObject documents = g_wordApplication.GetObject(L"Documents");
    // FileName, ConfirmConversions, ReadOnly, AddToRecentFiles, PasswordDocument, PasswordTemplate,
    // Revert, WritePasswordDocument, WritePasswordTemplate, Format, Encoding, Visible.
    const AutomationObject document = AutomationObject::FromVariant(documents.Call(
        L"Open", {_variant_t(path), false, false, false, L"", L"", false, L"", L"", 0L, 0L, visible}));
    // The exception is neither a COM error nor an ApplicationException, so it ends in Run's last
    // handler and counts as a failed comparison.
    if (!document)
        throw std::runtime_error("document");
    return document;
}

void CloseDocument(const AutomationObject& document, bool saveChanges)
{
    // Saving passes the format constant so that the file keeps its own format; without saving,
    // pending changes are dropped and Word does not ask about them.
    if (saveChanges)
        document.Call(L"Close", {true, OriginalDocumentFormat, Missing()});
    else
        document.Call(L"Close", {false});
}

// After the comparison closed a version it opened for itself. The save detector recorded the
// version when the comparison saved it; that record goes now, with its "FileClosed", as it would
// when Word lets go of the closed file, so no record outlives its document: the merge result in
// version B's file is recorded afresh, and no later lookup meets a closed document.
void SettleRecordOfClosed(const wchar_t* path)
{
    // The handler is set at the end of the add-in's start and cleared when it stops, so it can be
    // null.
    if (g_uiHandler)
        g_uiHandler->RegisterDocumentPath(path);
}

void SetUser(const wchar_t* name, const wchar_t* initials)
{
    // These are settings of the whole Word application, not of one document, hence the saved
    // values that CleanUp writes back.
    g_wordApplication.Put(L"UserName", name);
    g_wordApplication.Put(L"UserInitials", initials);
}

int ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type)
{
    // There is no owner window, so the two added flags bring the box to the front. A return of 0
    // means that the box could not be shown.
    return ::MessageBoxW(nullptr, text, caption, type | MB_SETFOREGROUND | MB_TOPMOST);
}

// The tracked wrapper of the merge result: Word opens the result's file during the merge and the
// add-in's open handling records it. A result it did not record (no user configured) cannot carry
// the tracking metadata: the comparison fails.
std::shared_ptr<EditorDocument> TrackedResult(const std::wstring& path)
{
    CHECK_STATE(g_uiHandler);
    // Word's spelling of the path is the record's key.
    const std::shared_ptr<EditorDocument> open = FindOpenDocument(path);
    // Two lookups are needed: the first finds the open document by the request's path, the second
    // finds its record under the full name Word reports.
    const std::shared_ptr<EditorDocument> document = open ? g_uiHandler->FindTrackedDocument(open->GetFullName()) : nullptr;
    CHECK_RUNTIME(document);
    return document;
}

void ShowResultInPrintLayout(const std::wstring& path)
{
    const AutomationObject resultDoc = getDocument(path);
    CHECK_RUNTIME(resultDoc);
    AutomationObject windows, window;
    // Failing to reach or activate a window is only logged, because the merge result is already
    // complete at this point.
    try {
        windows = resultDoc.GetObject(L"Windows");
    } catch (const _com_error&) {
    }
    if (!windows) {
        logger->Warn(L"Failed to retrieve compare result document windows object");
        return;
    }
    try {
        window = windows.Item(1);
    } catch (const _com_error&) {
    }
    if (!window) {
        logger->Warn(L"Failed to retrieve the first window object from the compare result document windows collection");
        return;
    }
    try {
        window.Call(L"Activate");
    } catch (const _com_error&) {
        logger->Warn(L"Failed to activate the compare result document window");
    }
    window.GetObject(L"View").Put(L"Type", PrintView);
}

// One comparison after its reply; every step's outcome is kept here for the clean-up.
// The temporary files of the request go on every way out: version A's always, version B's unless
// it holds the merge result.
class Comparison {
public:
    // Keeps a reference to the request, which must therefore outlive the comparison. No Word call
    // is made until Run.
    explicit Comparison(const CompareRequest& request) : request(request), progress("Lumivale v.2 Comparison") {}

    // The body runs before the members are destroyed, so CleanUp can still use the document
    // objects and the saved names.
    ~Comparison() { CleanUp(); }

    // Steps 4 to 8; false when it failed (reported to the user by the caller).
    bool Run()
    {
        // The result only tells the caller whether to report a failure. Undoing the steps is left
        // to the destructor, so every handler here can simply log.
        try {
            Prepare();
            PrepareVersionB();
            PrepareVersionA();
            Merge();
            StampResult();
            return true;
        } catch (const CompareCancelled&) {
            logger->Info(L"The comparison was cancelled");
            progress.ForceClose();
            // A cancel returns true so that the caller shows no failure box.
            return true;
        } catch (const ApplicationException& e) {
            logger->Warn(L"Caught Application Exception with description %1", e.GetUserMessage().c_str());
        } catch (const _com_error& e) {
            const _bstr_t description = e.Description();
            logger->Warn(L"Caught _com_error with description %1!ws!",
                         static_cast<const wchar_t*>(description) ? static_cast<const wchar_t*>(description) : L"");
        } catch (...) {
            logger->Warn(L"Caught unknown exception");
        }
        return false;
    }

    void ReportFailure()
    {
        // Closes version A before the box appears, looking it up by path. The flag is cleared
        // before the close, so CleanUp does not try again; when the lookup finds nothing, the flag
        // stays set and CleanUp closes through its own object.
        if (versionAOpen) {
            BOUNDARY_GUARD([&] {
                const AutomationObject document = getDocument(request.fileName1);
                if (document) {
                    versionAOpen = false;
                    CloseDocument(document, false);
                    SettleRecordOfClosed(request.fileName1);
                }
            });
        }
        // The text follows the protection read at opening, not the step that failed: with A at -1
        // and B at 2 the user is told to unprotect, whatever went wrong.
        if (protectionA == NoProtection && protectionB == NoProtection)
            ShowMessageBox(CannotCompleteText, CannotCompleteCaption, MB_OK | MB_ICONSTOP);
        else
            ShowMessageBox(ProtectedText, ProtectedCaption, MB_OK | MB_ICONSTOP);
    }

private:
    void Progress(int percent)
    {
        // The steps call this between their Word operations, so closing the dialog takes effect at
        // the next call and does not interrupt an operation under way.
        if (!progress.SetProgress(percent))
            throw CompareCancelled();
    }

    void Prepare()
    {
        progress.Show("Preparing version B...");
        // Both values are read before the flag is set: if a read throws, CleanUp must not write
        // empty names into Word. The flag is set before the change, so a change that fails halfway
        // is still undone.
        savedUserName = g_wordApplication.GetText(L"UserName");
        savedUserInitials = g_wordApplication.GetText(L"UserInitials");
        userChanged = true;
        SetUser(request.author2LongName, request.author2ShortName);
        Progress(5);
    }

    void PrepareVersionB()
    {
        // Opened without a visible window. The open flag follows at once, so that a failure in any
        // later line still gets the document closed.
        versionB = OpenVersion(request.fileName2, false);
        versionBOpen = true;
        // Read early because ReportFailure needs it after the document is closed.
        protectionB = versionB.GetLong(L"ProtectionType");
        Progress(20);
        // Accepting the revisions leaves version B as plain final text, so its own earlier changes
        // do not mix with the differences the merge marks.
        if (versionB.GetObject(L"Revisions").GetLong(L"Count") > 0) {
            WordStep([&] { versionB.Call(L"AcceptAllRevisions"); }, L"Failed to accept all revisions in vesion b while comparing files",
                     L"Failed to accept all revisions in version b");
        } else {
            // The next save writes the file even without a change.
            versionB.Put(L"Saved", false);
        }
        Progress(30);
        WordStep([&] { versionB.Call(L"Save"); }, L"Failed to save changes in version b", L"Failed to save changes in version b");
        RunPendingCallbacks();
        Progress(40);
        // Cleared before the attempt, so a failed close is not repeated by CleanUp.
        versionBOpen = false;
        WordStep([&] { CloseDocument(versionB, true); }, L"Failed to close version b file after accepting all the tracked changes",
                 L"Failed to close version b");
        SettleRecordOfClosed(request.fileName2);
        Progress(45);
        // Done after the close, since Word has to write the file first. The OR keeps the other
        // attributes: 0x20 becomes 0x21.
        const DWORD attributes = ::GetFileAttributesW(request.fileName2);
        if (attributes == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesW(request.fileName2, attributes | FILE_ATTRIBUTE_READONLY)) {
            logger->Warn(L"Failed to set version b as read only file with last error %1!d!", static_cast<int>(::GetLastError()));
            Fail(L"Failed to set version b as readonly file");
        }
        // Set only once the attribute is really changed, so CleanUp removes it only when this
        // comparison added it.
        versionBReadOnly = true;
    }

    void PrepareVersionA()
    {
        progress.SetProgressText("Preparing version A...");
        Progress(50);
        // Visible, unlike version B: Merge needs it as the active document.
        versionA = OpenVersion(request.fileName1, true);
        versionAOpen = true;
        protectionA = versionA.GetLong(L"ProtectionType");
        Progress(65);
        // Switches from the second author to the first before version A is changed or saved; this
        // name stays in force through the merge.
        SetUser(request.author1LongName, request.author1ShortName);
        if (versionA.GetObject(L"Revisions").GetLong(L"Count") > 0)
            AskAboutTrackedChangesInA();
        versionA.Put(L"Saved", false);
        WordStep([&] { versionA.Call(L"Save"); }, L"Failed to save changes in version a", L"Failed to save changes in version a");
        RunPendingCallbacks();
    }

    void AskAboutTrackedChangesInA()
    {
        // The dialog may have been closed since the last progress step; this avoids asking a
        // question about a comparison that is already cancelled.
        if (progress.IsClosed())
            throw CompareCancelled();
        const int answer = ShowMessageBox(
            L"Version A contains unaccepted tracked changes. Would you like to see these unaccepted changes in addition to "
            L"differences between version A and version B?",
            L"Unaccepted Tracked Changes in Version A", MB_YESNO | MB_ICONQUESTION);
        switch (answer) {
        // Yes leaves the revisions in place, so the result shows them next to the differences; No
        // accepts them first, so that only the differences remain.
        case IDYES:
            return;
        case IDNO:
            WordStep([&] { versionA.Call(L"AcceptAllRevisions"); }, L"Failed to accept all revisions in version a",
                     L"Failed to accept all revisions in version a");
            return;
        case 0:
            logger->Error(L"Keep tracked changes dialog returns failure with error code %1!d!", static_cast<int>(::GetLastError()));
            Fail(L"Keep tracked changes dialog returns failure");
        default:
            logger->Error(L"Unexpected return value for keep tracked changes dialog with last error code %1!d!",
                          static_cast<int>(::GetLastError()));
            Fail(L"Unexpected return value for keep tracked changes dialog");
        }
    }

    void Merge()
    {
        progress.SetProgressText("Creating output...");
        Progress(70);
        // An exact text comparison: a path that Word spells differently merely leads to an extra
        // activation.
        if (g_wordApplication.GetObject(L"ActiveDocument").GetText(L"FullName") != request.fileName1)
            WordStep([&] { versionA.Call(L"Activate"); }, L"Detect version a is not the active document, but failed to activate it",
                     L"Activate version A failed while comparing files");
        try {
            // The arguments are the file to merge in, the target, detection of format changes,
            // whose formatting to use, and no entry in the recent files list.
            versionA.Call(L"Merge", {request.fileName2, MergeTargetSelected, true, FormattingFromMerged, false});
        } catch (const _com_error&) {
            logger->Warn(L"Merge failed while comparing files %1!d!", static_cast<int>(::GetLastError()));
            Fail(L"Merge failed while comparing files");
        }
        // From here on version B's file holds the result, and CleanUp must keep it even if a later
        // step fails or the user cancels.
        merged = true;
        Progress(90);
        versionAOpen = false;
        // A failed close is only logged, because the result no longer depends on version A.
        // Nothing is saved, as its file is deleted at the end.
        try {
            CloseDocument(versionA, false);
        } catch (const _com_error&) {
            logger->Warn(L"Failed to close version A document while comparing files");
        }
        SettleRecordOfClosed(request.fileName1);
        Progress(95);
    }

    void StampResult()
    {
        const std::shared_ptr<EditorDocument> result = TrackedResult(request.fileName2);
        // Collects the request's metadata in one property set, so that it reaches the tracked
        // document in a single copy.
        Properties metadata;
        if (request.metadata->extendedVersionId)
            metadata.SetProperty(keys::ExtendedVersionId, request.metadata->extendedVersionId);
        for (const PropertyNode* pair = request.metadata->first; pair; pair = pair->next)
            metadata.SetProperty(pair->name, pair->value);
        result->CopyMetadata(FileStore(metadata), true);
        result->SetProperty(SavePendingProperty, savepending::Merge);
        ShowResultInPrintLayout(request.fileName2);
        g_wordApplication.Call(L"Activate");
        progress.Finish(true, "Comparison Successfully Completed");
        // Only OK changes the setting: with the box ticked it turns false and later comparisons
        // skip the dialog. Escape, or a dialog that cannot be shown, leaves it as it was.
        if (g_showCompareEndDialog) {
            CompareResultDialogData data;
            if (CompareMergeResultDialog(&data) == IDOK)
                g_showCompareEndDialog = !data.doNotShowAgain;
        }
    }

    // Every step runs; failures are logged.
    void CleanUp() noexcept
    {
        // Each step is guarded on its own, since an exception leaving this noexcept function would
        // end the process. Documents are closed before the files are deleted, because Word keeps
        // an open file locked.
        if (userChanged) {
            BOUNDARY_GUARD([&] { SetUser(savedUserName.c_str(), savedUserInitials.c_str()); });
        }
        if (versionAOpen) {
            try {
                CloseDocument(versionA, false);
            } catch (...) {
                logger->Warn(L"Failed to close version A document in the end");
            }
            BOUNDARY_GUARD([&] { SettleRecordOfClosed(request.fileName1); });
        }
        // Still set only when PrepareVersionB stopped before its own close.
        if (versionBOpen) {
            try {
                CloseDocument(versionB, true);
            } catch (...) {
                logger->Warn(L"Failed to close version b document in the end");
            }
            BOUNDARY_GUARD([&] { SettleRecordOfClosed(request.fileName2); });
        }
        // The name can be null, because a malformed request also gets here; whichever files it did
        // name are deleted.
        if (request.fileName1 && !::DeleteFileW(request.fileName1))
            logger->Warn(L"Failed to delete version a document in the end %1!d!", static_cast<int>(::GetLastError()));
        if (request.fileName2 && !merged) {
            // A read-only file cannot be deleted: take back the attribute this comparison gave it.
            if (versionBReadOnly) {
                // The attributes are read again and only the read-only bit is cleared, so 0x21
                // goes back to 0x20.
                const DWORD attributes = ::GetFileAttributesW(request.fileName2);
                if (attributes != INVALID_FILE_ATTRIBUTES)
                    ::SetFileAttributesW(request.fileName2, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            }
            if (!::DeleteFileW(request.fileName2))
                logger->Warn(L"Failed to delete version b document in the end %1!d!", static_cast<int>(::GetLastError()));
        }
    }

    const CompareRequest& request;
    AddinProgressDialog progress;
    AutomationObject versionA, versionB;
    // Each flag is set right after the open and cleared just before a close in the steps, so a set
    // flag means that CleanUp still has to close.
    bool versionAOpen = false, versionBOpen = false;
    bool versionBReadOnly = false;
    bool merged = false;
    // These keep their values after the documents are closed.
    long protectionA = NoProtection, protectionB = NoProtection;
    bool userChanged = false;
    std::wstring savedUserName, savedUserInitials;
};

void AnswerError(AddinMessage* request, int number, const wchar_t* text)
{
    // Takes connector and command name from the request, so the error goes back as the answer to
    // that same command.
    SendReply(CreateErrorReply(request->Connector(), request->Message()->GetName(), 1, number, text));
}

// Set while a comparison runs. Its dialogs and message boxes pump the thread, so the timer's ticks
// nest inside it; a second comparison there would change Word's user name under the first.
bool s_comparing = false;

struct ComparingScope {
    // A plain bool is enough, as everything runs on one thread.
    ComparingScope() { s_comparing = true; }
    ~ComparingScope() { s_comparing = false; }
    ComparingScope(const ComparingScope&) = delete;
    ComparingScope& operator=(const ComparingScope&) = delete;
};

}  // namespace

void handleCompareFiles(AddinMessage* request)
{
    TraceScope trace("handleCompareFiles");
    // A request that arrives while a comparison runs (a nested tick inside its dialogs) is refused;
    // its files stay as they are, the Java application may ask again.
    if (s_comparing) {
        logger->Warn(L"Detect a Compare request while another comparison is in progress");
        AnswerError(request, 503, L"Another comparison is in progress");
        return;
    }
    // Created after the refusal above, so a refused nested request cannot clear the outer
    // comparison's flag. Declared before the comparison, it is destroyed after it and also covers
    // the clean-up.
    const ComparingScope comparing;
    // Tested before a comparison object exists, so returning here deletes no files.
    if (IsEmbeddedWordApplication()) {
        logger->Warn(L"Detect a Compare request sent to an embedded word application");
        AnswerError(request, 503, L"Detect this is an embedded word application");
        return;
    }
    const CompareRequest elements(*request->Message());
    const bool wellFormed = elements.Complete();
    // From here on the files the request names are the comparison's: its end deletes them.
    Comparison comparison(elements);
    if (wellFormed) {
        // Sent before any work in Word, so the other side does not wait for the merge; later
        // failures can no longer change this answer.
        OutgoingMessage reply = CreateReply(request->Connector(), RPY, request->Message()->GetName());
        AddElementIfNotEmpty(reply.get(), L"Status", L"Successful");
        SendReply(std::move(reply));
    } else {
        logger->Warn(L"Detect bad comparing file request");
        AnswerError(request, 500, L"Bad compare files request");
    }
    g_wordApplication.Put(L"Visible", true);
    // Tested a second time so that the box comes after the error reply and after Word is visible.
    // Returning destroys the comparison, which deletes the named files.
    if (!wellFormed) {
        ShowMessageBox(CannotCompleteText, CannotCompleteCaption, MB_OK | MB_ICONSTOP);
        return;
    }
    // Must run before the comparison is destroyed, while its flags still describe what is open.
    if (!comparison.Run())
        comparison.ReportFailure();
}

}  // namespace lumivale
