/*
 * Turns a command about a document path into a lookup in the running host and a reply named after
 * the request. Path queries go through FindOpenDocument, setting properties goes through the
 * documents g_uiHandler tracks, and the focus queries start from the host's active document. Plain
 * answers leave through Answer, AnswerBool or AnswerError; the property query assembles its reply
 * itself from ReadVersionProperties, and the menu update passes the message to the event handler
 * without replying here. The handlers share g_uiHandler, g_commandEventHandler and the command
 * host's callbacks, which must be set before a command that depends on them is handled.
 */
#include "documentCommands.h"

#include <boost/algorithm/string/predicate.hpp>

#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "Logger.h"
#include "OfficeIds.h"
#include "VantorAddinUI.h"
#include "workerWindow.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

constexpr wchar_t True[] = L"True";
constexpr wchar_t False[] = L"False";
constexpr wchar_t StatusElement[] = L"Status";
// The trailing space is part of the prefix: "Lumivale TimeStamp" matches, while a name such as
// "LumivaleTimeStamp" does not.
constexpr wchar_t TrackingPrefix[] = L"Lumivale ";
constexpr wchar_t MissingPathText[] = L"Missing required 'Path' element.";
constexpr wchar_t NotOpenForSetText[] = L"Can't set properties -- file is not open.";
constexpr wchar_t NotOpenForGetText[] = L"Can't get properties -- the file is not open.";
// Normalised paths are compared in buffers of this many characters.

#define LOG_COM_WARNING(e) LogComWarning(__FILE__, __LINE__, e)

void LogComWarning(const char* file, int line, const _com_error& e)
{
    // The text pointer below points into this string, so the string has to live until the warning
    // is written. An error without a description gives a null pointer, which is logged as
    // "(null)".
    _bstr_t description = e.Description();
    const wchar_t* text = static_cast<const wchar_t*>(description);
    logger->Warn(L"caught _com_error at %1!hs!, line %2!d! - %3!ws!", file, line, text ? text : L"(null)");
}

IEditorApplication& Application()
{
    // The handler is checked before it is asked for the application, and the application before it
    // is dereferenced, so callers can use the returned reference without a test of their own.
    CHECK_STATE(g_uiHandler);
    CHECK_STATE(g_uiHandler->GetApplication());
    return *g_uiHandler->GetApplication();
}

const wchar_t* RequestName(const AddinMessage* request) { return request->Message()->GetName(); }

// A reply named after the request with one element (none when `value` is null or empty).
void Answer(AddinMessage* request, const wchar_t* element, const wchar_t* value)
{
    OutgoingMessage reply = CreateReply(request->Connector(), RPY, RequestName(request));
    AddElementIfNotEmpty(reply.get(), element, value);
    // Ownership of the reply goes with the move; nothing may use it after this line.
    SendReply(std::move(reply));
}

void AnswerBool(AddinMessage* request, const wchar_t* element, bool value) { Answer(request, element, value ? True : False); }

void AnswerError(AddinMessage* request, int category, int number, const wchar_t* text)
{
    SendReply(CreateErrorReply(request->Connector(), RequestName(request), category, number, text));
}

const wchar_t* RequestPath(const AddinMessage* request) { return GetElementValue(request, PathElement); }

// A property missing from the request counts as false, and the comparison ignores letter case.
bool IsTrueText(const boost::shared_ptr<std::wstring>& value) { return value && boost::iequals(*value, TrueString); }

bool ForegroundIsThisProcess()
{
    DWORD process = 0;
    const HWND foreground = ::GetForegroundWindow();
    // The foreground window can be null, for instance while activation changes, and
    // GetWindowThreadProcessId returns 0 when it fails; both give false.
    return foreground && ::GetWindowThreadProcessId(foreground, &process) && process == ::GetCurrentProcessId();
}

// The normalised full name of the host's active document, when this process has the foreground;
// empty otherwise, also when there is no active document or the host fails.
std::wstring FocusedDocumentPath()
{
    try {
        // The foreground test comes first: the host still has an active document while another
        // program is in front, and that document does not have the user's focus.
        if (!ForegroundIsThisProcess())
            return std::wstring();
        const std::shared_ptr<EditorDocument> active = Application().GetActiveDocument();
        return active ? NormalizedPath(active->GetRawFullName()) : std::wstring();
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace

// Reduces both paths to a PathKey and returns the first open document whose key is equal. The
// wanted key is computed once, ahead of the loop.
std::shared_ptr<EditorDocument> FindOpenDocument(const std::wstring& path)
{
    const std::wstring wanted = PathKey(path);
    for (const std::shared_ptr<EditorDocument>& document : Application().GetDocuments()) {
        // The try block sits inside the loop so that one document whose name cannot be read does
        // not end the search for the others. A failure to list the documents happens outside it
        // and reaches the caller.
        try {
            const std::wstring fullName = document->GetRawFullName();
            if (PathKey(fullName) == wanted)
                return document;
        } catch (const _com_error& e) {
            LOG_COM_WARNING(e);
        } catch (...) {
            logger->Warn(L"getDocument() - unknown exception");
        }
    }
    return nullptr;
}

AutomationObject getDocument(const std::wstring& path)
{
    const std::shared_ptr<EditorDocument> document = FindOpenDocument(path);
    return document ? document->GetObjectModel() : AutomationObject();
}

std::shared_ptr<EditorDocument> CreateDocumentWrapper(const AutomationObject& document)
{
    // The wrapper comes from a callback that the command host supplies, so the callback has to be
    // registered before any document object is wrapped.
    CHECK_STATE(GetCommandHost().createDocumentWrapper);
    return GetCommandHost().createDocumentWrapper(document);
}

bool IsEmbeddedWordApplication()
{
    try {
        const std::vector<std::shared_ptr<EditorDocument>> documents = Application().GetDocuments();
        // Without this test the loop below would find no counterexample in an empty list and the
        // answer would be true.
        if (documents.empty())
            return false;
        for (const std::shared_ptr<EditorDocument>& document : documents)
            if (!document->IsEmbedded())
                return false;
        return true;
    } catch (...) {
        logger->Warn(L"an exception occurred -- defaulting to be not embedded word application");
        return false;
    }
}

// Reports failure in two ways: a _com_error becomes its own HRESULT, and an empty properties
// object becomes E_POINTER. Other exceptions pass through to the caller. The properties object
// takes over the locale of the document's object model.
HRESULT GetCustomDocumentProperties(const EditorDocument& document, AutomationObject& properties)
{
    try {
        properties = document.GetCustomProperties().WithLocale(document.GetObjectModel().Locale());
    } catch (const _com_error& e) {
        logger->Warn(L"getCustomDocumentProperties() - failed!");
        return e.Error();
    }
    if (!properties) {
        logger->Warn(L"getCustomDocumentProperties() - failed!");
        return E_POINTER;
    }
    return S_OK;
}

HRESULT GetCustomDocumentProperties(const AutomationObject& document, AutomationObject& properties)
{
    return GetCustomDocumentProperties(*CreateDocumentWrapper(document), properties);
}

UniquePropertyList ReadVersionProperties(const AutomationObject& document)
{
    const std::shared_ptr<EditorDocument> wrapper = CreateDocumentWrapper(document);
    // Created ahead of the property reads so that its scope covers them all, up to the return.
    const ModifiedStateGuard keepModifiedState(wrapper);
    UniquePropertyList list(NewPropertyList());
    if (!list)
        throw std::bad_alloc();
    // Callers get an empty list here and not a null pointer, so they can pass it on without a
    // separate case for untracked documents.
    if (!wrapper->IsTracked())
        return list;

    const boost::shared_ptr<std::wstring> extendedVersionId = wrapper->GetFileStore()->GetExtendedVersionId();
    // A missing id is stored as empty text. A false result is treated as lack of memory, as with
    // the pairs added below.
    if (!DupWideString(&list->extendedVersionId, extendedVersionId ? extendedVersionId->c_str() : L""))
        throw std::bad_alloc();

    AutomationObject properties;
    // Failing to get the custom properties is not fatal: the list still carries the extended
    // version id and the time stamp.
    if (SUCCEEDED(GetCustomDocumentProperties(*wrapper, properties))) {
        properties.ForEach([&](const _variant_t& item) {
            const AutomationObject property = AutomationObject::FromVariant(item, document.Locale());
            if (!property)
                return true;
            const std::wstring name = property.GetText(L"Name");
            // Keeps the extended version id key and the names that start with the prefix. Unlike
            // the path lookup, this comparison is case-sensitive.
            if (name != keys::ExtendedVersionId && !boost::starts_with(name, TrackingPrefix))
                return true;
            _variant_t value = property.Get(L"Value");
            // Text and empty values pass as they are; others are converted in place, so an integer
            // 42 becomes "42". A value that cannot be converted drops its property and the reading
            // goes on.
            if (value.vt != VT_BSTR && value.vt != VT_EMPTY) {
                logger->Warn(L"Variant is not BSTR type: converting to BSTR");
                if (FAILED(::VariantChangeType(&value, &value, 0, VT_BSTR)))
                    return true;
            }
            // A null BSTR is a valid empty string, so it is turned into empty text, as is an empty
            // variant.
            const wchar_t* text = value.vt == VT_BSTR && value.bstrVal ? value.bstrVal : L"";
            if (!AddPropertyPair(list.get(), name.c_str(), text))
                throw std::bad_alloc();
            return true;
        });
    }

    FILETIME saved = {};
    if (!wrapper->IsNew())
        saved = GetLastSaveFileTime(wrapper->GetFullName());
    // An all-zero time stands for no save time. It is left that way for a new document, whose file
    // is not looked up, and the current UTC time then takes its place.
    if (saved.dwLowDateTime == 0 && saved.dwHighDateTime == 0)
        ::GetSystemTimeAsFileTime(&saved);
    char stamp[25];
    FormatFileTime(saved, stamp, sizeof stamp);
    if (!AddPropertyPair(list.get(), keys::TimeStamp, Widen(stamp).c_str()))
        throw std::bad_alloc();
    return list;
}

void handleSetPropertiesCommand(AddinMessage* request)
{
    TraceScope trace("handleSetPropertiesCommand");
    // The handler is optional here, whereas handleUpdateMenuForFile requires it. It is notified
    // before the request is checked, so even a request without a path notifies it.
    if (IAddinEventHandler* handler = g_commandEventHandler)
        handler->ApplicationSpecificNotify();
    const wchar_t* path = RequestPath(request);
    if (!path) {
        AnswerError(request, 1, 500, MissingPathText);
        return;
    }
    logger->Debug(L"--->>> handleSetPropertiesCommand - Path = %1\n", path);
    CHECK_STATE(g_uiHandler);
    const std::shared_ptr<EditorDocument> document = g_uiHandler->FindTrackedDocument(path);
    if (!document) {
        logger->Debug(L"handleSetProperties - Document isn't open.");
        AnswerError(request, 2, 501, NotOpenForSetText);
        return;
    }
    // Force goes along both routes: it is handed to the Save As prompt, or it makes the direct
    // copy below end in a save.
    const bool force = IsTrueText(request->GetProperty(L"Force"));
    // The Java application hears of success before the metadata is applied.
    Answer(request, nullptr, nullptr);
    const bool prompt = IsTrueText(request->GetProperty(L"PromptSaveAs"));
    const FileStore received(*request);
    // With a prompt the received metadata is handed over together with the document, and nothing
    // is copied or saved in this function.
    if (prompt) {
        g_uiHandler->PromptSaveAs(document, received, force);
        return;
    }
    document->CopyMetadata(received, force);
    if (force) {
        // Marked as modified before saving, since a host may treat saving an unmodified document
        // as nothing to do.
        document->SetModified(true);
        document->Save();
    }
}

void handleIsOpen(AddinMessage* request)
{
    TraceScope trace("handleIsOpen");
    const wchar_t* path = RequestPath(request);
    if (path)
        logger->Debug(L"--->> handleIsOpen - Path = %1\n", path);
    // A missing path is answered with "False" and not with an error reply. The null test must come
    // first because the lookup builds a string from the path.
    AnswerBool(request, command::IsFileOpen, path && FindOpenDocument(path));
}

void handleIsWriteable(AddinMessage* request)
{
    TraceScope trace("handleIsWriteable");
    const wchar_t* path = RequestPath(request);
    if (!path) {
        AnswerBool(request, command::IsFileWriteable, false);
        return;
    }
    logger->Debug(L"--->> handleIsWriteable - Path = %1\n", path);
    const std::shared_ptr<EditorDocument> document = FindOpenDocument(path);
    // A path that is not open in this host is answered "True"; only an open read-only document
    // gives "False". The file on disk is not examined.
    AnswerBool(request, command::IsFileWriteable, !document || !document->IsReadOnly());
}

void handleGetFileProperties(AddinMessage* request)
{
    TraceScope trace("handleGetFileProperties");
    const wchar_t* path = RequestPath(request);
    if (!path) {
        AnswerError(request, 1, 500, MissingPathText);
        return;
    }
    logger->Debug(L"   >>> GetFileProperties - Path = %1", path);
    const AutomationObject document = getDocument(path);
    if (!document) {
        AnswerError(request, 2, 501, NotOpenForGetText);
        return;
    }
    const auto clearDirtyFlag = GetCommandHost().clearDirtyFlag;
    // The saved state must be read before the properties are. When the command host gives no
    // clearDirtyFlag callback this stays false, so neither the state nor the callback is touched
    // afterwards.
    const bool savedBefore = clearDirtyFlag && document.GetBool(L"Saved");
    const UniquePropertyList list = ReadVersionProperties(document);
    OutgoingMessage reply = CreateReply(request->Connector(), RPY, RequestName(request));
    logger->Debug(L"  getProp - %1 = %2", PathElement, path);
    // The path goes back as the request spelled it, not as the host's full name for the document.
    AddElementIfNotEmpty(reply.get(), PathElement, path);
    AddVersionProperties(reply.get(), list.get());
    SendReply(std::move(reply));
    // Reading the properties must not leave an unchanged workbook marked as changed.
    if (savedBefore && !document.GetBool(L"Saved"))
        clearDirtyFlag(document);
}

void handleUpdateMenuForFile(AddinMessage* request)
{
    TraceScope trace("handleUpdateMenuForFile");
    IAddinEventHandler* handler = g_commandEventHandler;
    CHECK_STATE(handler);
    try {
        // A _com_error from the handler is logged here and goes no further; other exceptions leave
        // this function.
        handler->OnMessage(request->Message());
    } catch (const _com_error& e) {
        LOG_COM_WARNING(e);
    }
}

void handleIsModified(AddinMessage* request)
{
    TraceScope trace("handleIsModified");
    const wchar_t* path = RequestPath(request);
    if (!path) {
        AnswerBool(request, command::IsFileModified, false);
        return;
    }
    logger->Debug(L"--->> handleIsModified - Path = %1\n", path);
    const std::shared_ptr<EditorDocument> document = FindOpenDocument(path);
    // A document that is not open counts as unmodified, so "False" does not tell the two cases
    // apart.
    AnswerBool(request, command::IsFileModified, document && document->IsModified());
}

void handleAYT(AddinMessage* request)
{
    TraceScope trace("handleAYT");
    // The status text is set by the command host, so it must be in place before this command can
    // be answered.
    CHECK_STATE(GetCommandHost().readyStatus);
    Answer(request, StatusElement, GetCommandHost().readyStatus);
}

void handleHasFocus(AddinMessage* request)
{
    TraceScope trace("handleHasFocus");
    const wchar_t* path = RequestPath(request);
    if (path)
        logger->Debug(L"--->> handleHasFocus - Path = %1\n", path);
    const std::wstring focused = path ? FocusedDocumentPath() : std::wstring();
    // Without a path the focused name stays empty, and the short-circuit keeps SamePath from being
    // called with the null path.
    AnswerBool(request, command::DoesFileHaveFocus, !focused.empty() && SamePath(focused, path));
}

void handleGetFileWithFocus(AddinMessage* request)
{
    TraceScope trace("handleGetFileWithFocus");
    logger->Debug(L"--->> handleGetFileWithFocus \n");
    // When this process is not in front or has no active document the path is empty, and the reply
    // goes out without the element.
    Answer(request, command::GetFileWithFocus, FocusedDocumentPath().c_str());
}

}  // namespace lumivale
