// The e-mail add-in's text rules, free of Outlook, COM and the connector so that they build on the
// host and fuzz: which attachments are examined and counted as Office documents, the requests of
// the Java application ("EmailExists", "StageAttachment") read from their elements, the replies'
// elements, the folder information of a mail along its parent chain, the time-stamp text, the
// e-mail's URI and the footer request's per-attachment elements. Everything here reads outside
// input (mail attachments, Java messages) and must not fail on any of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumivale {
namespace mail {

// A message's elements as (name, value), in order.
using ElementList = std::vector<std::pair<std::wstring, std::wstring>>;

// Command values and request element names.
extern const wchar_t kEmailExistsCommand[];    // "EmailExists"
extern const wchar_t kAreYouThereCommand[];    // "AYT"
extern const wchar_t kStageAttachmentCommand[];  // "StageAttachment"
extern const wchar_t kFooterRequestedCommand[];  // "EmailFooterRequested"
extern const wchar_t kUriPrefix[];             // "outlook:"
extern const char kUriPrefixA[];

// True when some element's value is the command exactly (case-sensitive, whole text); names are
// not looked at.
bool ValueMatchesCommand(const ElementList& elements, const std::wstring& command);

// The entry id a URI names: the text after its first "outlook:", or the whole URI without it.
std::wstring EntryIdFromUri(const std::wstring& uri);

// "EmailExists": the first "URI", "FolderIDPath", "FolderNamePath" and "Profile" (names compared
// without regard to case); later ones are ignored. Elements with an empty name are skipped.
struct EmailExistsRequest {
    std::wstring entryId;  // from the URI
    std::wstring folderIdPath;
    std::wstring folderNamePath;
    std::wstring profile;
    // The lookup can answer only when all four are there; otherwise the answer is "False".
    bool Complete() const;
};
EmailExistsRequest ParseEmailExistsRequest(const ElementList& elements);

// A refused command: the error number and text of the ERR reply, and the warning to log.
struct CommandRefusal {
    std::wstring errNum;
    std::wstring errMsg;
    std::wstring warning;
};

// "StageAttachment": the first "URI", "AttachmentFileName" and "StagePath"; each later one of the
// same name adds its warning to `warnings`. A missing or empty one (tested in that order) is
// refused with 602 and its texts.
struct StageAttachmentRequest {
    std::wstring entryId;
    std::wstring attachmentFileName;
    std::wstring stagePath;
};
bool ParseStageAttachmentRequest(const ElementList& elements, StageAttachmentRequest& request,
                                 std::vector<std::wstring>& warnings, CommandRefusal& refusal);

// A stage path the add-in writes to: the Java application chooses it and it is used as given
// (drive or UNC path, an existing file overwritten); only an empty path and one that holds control
// characters are refused.
bool IsUsableStagePath(const std::wstring& path);

// The answers to "EmailExists" and the elements of its reply (kind ERR for NotReady, else RPY).
enum class EmailExistsAnswer { True, False, Unknown, NotReady };
ElementList EmailExistsReplyElements(EmailExistsAnswer answer);
bool EmailExistsReplyIsError(EmailExistsAnswer answer);
// "AYT"'s reply: "Status" = "Outlook add-in connection is alive".
ElementList AreYouThereReplyElements();
// An error reply: "ErrCat" = "2", "ErrNum", "ErrMsg".
ElementList ErrorReplyElements(const std::wstring& errNum, const std::wstring& errMsg);

// The error texts of the add-in's error replies (600's: MailPlugProtocol.h).
extern const wchar_t kErrNum601[];
extern const wchar_t kErrMsg601[];
extern const wchar_t kErrNum602[];
extern const wchar_t kErrNum603[];
extern const wchar_t kErrMsg603[];

// Attachments. An attachment is examined when its name is not empty and either is 126
// characters or longer or ends in ".doc", ".xls" or ".ppt" (the text from the last ".", compared
// without regard to case).
bool HasOfficeExtension(const std::wstring& fileName);
// A name this long or longer is no file name Outlook gives an attachment of its own.
const size_t kMaxAttachmentNameLength = 126;
bool IsExaminedAttachmentName(const std::wstring& fileName);
// The application names (summary property 18) of the Office documents the add-in tracks.
bool IsKnownApplicationName(const std::wstring& name);
// Whether an attachment counts as an Office document of ours: an application name is needed
// (`hasApplicationName` false when the property is missing); a known one counts, another counts
// only with an Office extension on the attachment's file name.
bool IsOfficeDocumentAttachment(bool hasApplicationName, const std::wstring& applicationName, const std::wstring& fileName);

// The time-stamp text "%4d-%02d-%02dT%02d:%02d:%02d"; empty when a field is out of its range.
std::string FormatTimeStampText(int year, int month, int day, int hour, int minute, int second);

// The e-mail's URI, "outlook:" followed by the 8-bit entry id; empty when it does not fit into
// `capacity` characters with its terminator (capacity must exceed the id's length + 8).
std::string ContextResLink(const std::string& entryId, size_t capacity);

// Folder information of a mail along its parent chain. `chain` runs upwards: the mail's own folder
// F(n) first, the store's root F(0) last.
struct FolderLink {
    std::wstring entryId;
    std::wstring name;
};
struct FolderInfo {
    std::wstring folderName;      // F(n)
    std::wstring folderIdPath;    // "\" id(F0) "\" id(F1) ... "\" id(Fn)
    std::wstring folderNamePath;  // "\" name(F1) ... "\" name(Fn); "\" in the root
    std::wstring profile;         // name(F0)
    bool isDeleted = false;       // F(1) is "Deleted Items"
    bool isSent = false;          // F(1) is "Sent Items"
};
// False for an empty chain.
bool ComposeFolderInfo(const std::vector<FolderLink>& chain, FolderInfo& info);

// True for the names of the tracking properties reported with an attachment ("Lumivale ...").
bool IsLumivaleProperty(const std::wstring& name);

// Footer request: "EmailFormat" for a body format ("html" 2, "txt" 1, "rtf" 3; null otherwise),
// and the per-attachment element "Lumivale Attachment<n>" = file name "|" extended version id.
const wchar_t* EmailFormatText(int bodyFormat);
std::wstring FooterAttachmentElementName(int counter);
std::wstring FooterAttachmentElementValue(const std::wstring& fileName, const std::wstring& extendedVersionId);

}  // namespace mail
}  // namespace lumivale
