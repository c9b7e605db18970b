/*
 * Turns message elements into typed requests, builds the element lists of the replies, and decides
 * which attachments, folders and properties matter. Both parsers walk the element list once, keep
 * the first value of each known name and pass the URI through EntryIdFromUri. What they leave
 * empty decides the outcome: Complete tests it for one command, ParseStageAttachmentRequest itself
 * for the other. The functions share constant text and no changing state, so calls may come in any
 * order and results depend on the arguments alone.
 */
#include "MailRules.h"

#include <algorithm>
#include <cstdio>

#include "MailPlugProtocol.h"

namespace lumivale {
namespace mail {

// The header's extern declarations give these const arrays external linkage. Without that include
// they would be local to this file and other files would not link.
const wchar_t kEmailExistsCommand[] = L"EmailExists";
const wchar_t kAreYouThereCommand[] = L"AYT";
const wchar_t kStageAttachmentCommand[] = L"StageAttachment";
const wchar_t kFooterRequestedCommand[] = L"EmailFooterRequested";
const wchar_t kUriPrefix[] = L"outlook:";
// The narrow twin of kUriPrefix. EntryIdFromUri takes its length for the wide prefix as well, so
// both must keep the same number of characters.
const char kUriPrefixA[] = "outlook:";

const wchar_t kErrNum601[] = L"601";
const wchar_t kErrMsg601[] = L"Outlook throws exception while handling EmailExist msg";
const wchar_t kErrNum602[] = L"602";
const wchar_t kErrNum603[] = L"603";
const wchar_t kErrMsg603[] = L"Email is not accessible while handling StageAttachment command message";

namespace {

// Element names and extensions are ASCII: fold only ASCII letters, so that no locale decides.
wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    // The loop stops at the end of the shorter text, and the texts match only when both end there.
    // "URIs" against "URI" stops at 3 with one character left over, so it is no match.
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return i == a.size() && !b[i];
}

// Takes the first value of a name; later ones only warn (when a warning is given).
void TakeFirst(std::wstring& slot, bool& seen, const std::wstring& value, std::vector<std::wstring>* warnings,
               const wchar_t* warning)
{
    // The flag, not an empty slot, marks a name as taken. An empty first value therefore still
    // wins, and a later filled one cannot replace it.
    if (!seen) {
        slot = value;
        seen = true;
    } else if (warnings) {
        warnings->push_back(warning);
    }
}

}  // namespace

bool ValueMatchesCommand(const ElementList& elements, const std::wstring& command)
{
    for (const auto& element : elements)
        if (element.second == command)
            return true;
    return false;
}

std::wstring EntryIdFromUri(const std::wstring& uri)
{
    // The prefix is searched anywhere and with exact case. "outlook:00AB" is found at 0 and cut at
    // 0 + 9 - 1 = 8, which leaves "00AB"; a bare "outlook:" leaves an empty id, which the parsers'
    // callers or checks treat like a missing one.
    const size_t at = uri.find(kUriPrefix);
    return at == std::wstring::npos ? uri : uri.substr(at + (sizeof(kUriPrefixA) - 1));
}

bool EmailExistsRequest::Complete() const
{
    // An empty value counts the same as an element that never came, since the parser keeps no
    // trace of the difference.
    return !entryId.empty() && !folderIdPath.empty() && !folderNamePath.empty() && !profile.empty();
}

EmailExistsRequest ParseEmailExistsRequest(const ElementList& elements)
{
    EmailExistsRequest request;
    bool uri = false, idPath = false, namePath = false, profile = false;
    for (const auto& element : elements) {
        const std::wstring& name = element.first;
        if (name.empty())
            continue;
        if (EqualsNoCase(name, L"URI")) {
            // Only the first URI is converted, but the flag is set for each, so an empty first URI
            // also shuts out later ones.
            if (!uri)
                request.entryId = EntryIdFromUri(element.second);
            uri = true;
        } else if (EqualsNoCase(name, L"FolderIDPath")) {
            // Null for the warnings makes TakeFirst drop repeated elements silently, unlike in
            // ParseStageAttachmentRequest.
            TakeFirst(request.folderIdPath, idPath, element.second, nullptr, nullptr);
        } else if (EqualsNoCase(name, L"FolderNamePath")) {
            TakeFirst(request.folderNamePath, namePath, element.second, nullptr, nullptr);
        } else if (EqualsNoCase(name, L"Profile")) {
            TakeFirst(request.profile, profile, element.second, nullptr, nullptr);
        }
    }
    return request;
}

bool ParseStageAttachmentRequest(const ElementList& elements, StageAttachmentRequest& request,
                                 std::vector<std::wstring>& warnings, CommandRefusal& refusal)
{
    // Clears what an earlier call left in the request. The warnings are only appended to, and the
    // refusal is written only when the result is false, so it must not be read after success.
    request = StageAttachmentRequest();
    bool uri = false, fileName = false, stagePath = false;
    std::wstring uriText;
    for (const auto& element : elements) {
        const std::wstring& name = element.first;
        if (name.empty())
            continue;
        if (EqualsNoCase(name, L"URI"))
            TakeFirst(uriText, uri, element.second, &warnings, L"Received multiple context resource message elements");
        else if (EqualsNoCase(name, L"AttachmentFileName"))
            TakeFirst(request.attachmentFileName, fileName, element.second, &warnings,
                      L"Recived multiple attachment name message elements");
        else if (EqualsNoCase(name, L"StagePath"))
            TakeFirst(request.stagePath, stagePath, element.second, &warnings,
                      L"Received multiple stage path message elements");
    }
    // The id is cut out after the loop, so the test below sees the id and not the raw URI:
    // "outlook:" with nothing behind it is refused like a missing element.
    request.entryId = EntryIdFromUri(uriText);
    if (request.entryId.empty()) {
        // The braces fill CommandRefusal in member order: number, reply text, log warning.
        // Reordering the struct would swap texts without a compile error.
        refusal = {kErrNum602, L"Can not find URI element", L"Can not find url element while handling StageAttachment command"};
        return false;
    }
    if (request.attachmentFileName.empty()) {
        refusal = {kErrNum602, L"Can not find AttachmentFileName elements",
                   L"Can not find attachmentfilename element while handling StageAttachment command"};
        return false;
    }
    if (request.stagePath.empty()) {
        refusal = {kErrNum602, L"Can not find StagePath element",
                   L"Can not find stagepath element while handling StageAttachment command"};
        return false;
    }
    return true;
}

bool IsUsableStagePath(const std::wstring& path)
{
    // Tab (0x09), line breaks and DEL are refused, while a space (0x20) passes. Nothing else about
    // the path is tested, neither its form nor whether its folder exists.
    return !path.empty() && std::none_of(path.begin(), path.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

ElementList EmailExistsReplyElements(EmailExistsAnswer answer)
{
    switch (answer) {
    case EmailExistsAnswer::NotReady:
        return ErrorReplyElements(VANTOR_MSG_ERROR_NUM_600, VANTOR_MSG_ERROR_MSG_600);
    case EmailExistsAnswer::Unknown:
        return {{VANTOR_MSGELEMENT_EMAIL_EXISTS, L"Unknown"}};
    case EmailExistsAnswer::True:
        return {{VANTOR_MSGELEMENT_EMAIL_EXISTS, L"True"}};
    case EmailExistsAnswer::False:
        // False leaves the switch for the return below, which also gives a value outside the
        // enumeration a reply instead of running off the end.
        break;
    }
    return {{VANTOR_MSGELEMENT_EMAIL_EXISTS, L"False"}};
}

bool EmailExistsReplyIsError(EmailExistsAnswer answer)
{
    // Must name the same answers that EmailExistsReplyElements turns into error elements;
    // otherwise the reply's kind and its content would disagree.
    return answer == EmailExistsAnswer::NotReady;
}

ElementList AreYouThereReplyElements()
{
    return {{VANTOR_MSGELEMENT_STATUS, VANTOR_MSG_STATUS_TEXT}};
}

ElementList ErrorReplyElements(const std::wstring& errNum, const std::wstring& errMsg)
{
    return {{VANTOR_MSGELEMENT_ERROR_CAT, VANTOR_MSG_ERROR_CAT_SERVER},
            {VANTOR_MSGELEMENT_ERROR_NUM, errNum},
            {VANTOR_MSGELEMENT_ERROR_MSG, errMsg}};
}

bool HasOfficeExtension(const std::wstring& fileName)
{
    // The last dot counts and the rest is compared whole: "plan.v2.DOC" gives ".DOC" and matches,
    // while "plan.docx" gives ".docx" and does not.
    const size_t dot = fileName.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    const std::wstring extension = fileName.substr(dot);
    return EqualsNoCase(extension, L".doc") || EqualsNoCase(extension, L".xls") || EqualsNoCase(extension, L".ppt");
}

bool IsExaminedAttachmentName(const std::wstring& fileName)
{
    if (fileName.empty())
        return false;
    // Length alone is enough from 126 characters on; a name of 125 still needs one of the three
    // extensions.
    return fileName.size() >= kMaxAttachmentNameLength || HasOfficeExtension(fileName);
}

bool IsKnownApplicationName(const std::wstring& name)
{
    // These names are compared exactly, case included. One that is not listed, such as "Microsoft
    // Word 11.0", leaves the decision to the file extension in IsOfficeDocumentAttachment.
    static const wchar_t* const kNames[] = {L"Microsoft Excel",      L"Microsoft Office Word",       L"Microsoft Word 8.0",
                                            L"Microsoft Word 9.0",   L"Microsoft Word 10.0",         L"Microsoft Office PowerPoint",
                                            L"Microsoft PowerPoint"};
    for (const wchar_t* known : kNames)
        if (name == known)
            return true;
    return false;
}

bool IsOfficeDocumentAttachment(bool hasApplicationName, const std::wstring& applicationName, const std::wstring& fileName)
{
    // This test comes first, so "report.doc" without the property does not count, whereas with an
    // unknown or empty application name it does.
    if (!hasApplicationName)
        return false;
    return IsKnownApplicationName(applicationName) || HasOfficeExtension(fileName);
}

std::string FormatTimeStampText(int year, int month, int day, int hour, int minute, int second)
{
    // "%4d" pads with spaces, so a year below 1000 would break the fixed layout. Within these
    // ranges the text always has 19 characters, such as "2004-03-07T09:05:00", and fits the
    // buffer.
    if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::string();
    char text[32];
    std::snprintf(text, sizeof(text), "%4d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

std::string ContextResLink(const std::string& entryId, size_t capacity)
{
    // The 8 is the length of the prefix and must change with it. An id of 10 characters needs 8 +
    // 10 + 1 = 19, so a capacity of 18 gives the empty text.
    if (capacity <= entryId.size() + 8)
        return std::string();
    return kUriPrefixA + entryId;
}

bool ComposeFolderInfo(const std::vector<FolderLink>& chain, FolderInfo& info)
{
    info = FolderInfo();
    if (chain.empty())
        return false;
    // The chain runs upwards, so its front is the mail's own folder and its back the root. With a
    // single link both are the same folder.
    info.folderName = chain.front().name;
    info.profile = chain.back().name;
    // Upwards from F(n): each folder's id goes in front; the names of all but the root.
    for (size_t i = 0; i < chain.size(); ++i) {
        // Putting each part in front turns the upward chain into a downward path. Links (c,
        // "Jobs"), (b, "Inbox"), (a, "Mailbox") give the ids "\a\b\c" and the names "\Inbox\Jobs".
        info.folderIdPath = L"\\" + chain[i].entryId + info.folderIdPath;
        if (i + 1 < chain.size())
            info.folderNamePath = L"\\" + chain[i].name + info.folderNamePath;
    }
    // Only a chain of one link gets here with an empty path, because each further link adds at
    // least its backslash.
    if (info.folderNamePath.empty())
        info.folderNamePath = L"\\";
    // The folder just below the root decides, so a mail in a subfolder of "Deleted Items" counts
    // as deleted too. The size test keeps the subtraction from wrapping for a mail in the root
    // itself.
    if (chain.size() >= 2) {
        const std::wstring& top = chain[chain.size() - 2].name;
        info.isDeleted = top == L"Deleted Items";
        info.isSent = top == L"Sent Items";
    }
    return true;
}

bool IsLumivaleProperty(const std::wstring& name)
{
    // The 9 covers "Lumivale " with its space, so "LumivaleId" does not match. A name shorter than
    // that compares as unequal and does not throw.
    return name.compare(0, 9, L"Lumivale ") == 0;
}

const wchar_t* EmailFormatText(int bodyFormat)
{
    // The texts are literals that live as long as the program, so the caller neither copies nor
    // frees them, but must test for null.
    switch (bodyFormat) {
    case 1:
        return L"txt";
    case 2:
        return L"html";
    case 3:
        return L"rtf";
    default:
        return nullptr;
    }
}

std::wstring FooterAttachmentElementName(int counter)
{
    return L"Lumivale Attachment" + std::to_wstring(counter);
}

std::wstring FooterAttachmentElementValue(const std::wstring& fileName, const std::wstring& extendedVersionId)
{
    // The separator stays even when a part is empty: "report.doc" with no version id gives
    // "report.doc|".
    return fileName + L"|" + extendedVersionId;
}

}  // namespace mail
}  // namespace lumivale
