// The Java application's questions about the documents open in the host, and its changes to their
// tracking metadata: one handler per command, called by DispatchCommand (workerWindow.h) on the
// host's UI thread. Each reply is named after the request (so that the Java application pairs
// them), handed to the request's connector without waiting, and carries "True"/"False" answers,
// the document's tracking properties, or an error reply:
//   1/500 "Missing required 'Path' element."            SetFileProperties, GetFileProperties
//   2/501 "Can't set properties -- file is not open."   SetFileProperties of an untracked document
//   2/501 "Can't get properties -- the file is not open."  GetFileProperties of no open document
// A host call that fails throws _com_error to the dispatcher, which logs it: no reply then.
//
// The open documents are the host's (g_uiHandler's application), compared by path after
// NormalizeDevicePath without regard to case; SetFileProperties sees only the documents the add-in
// tracks.
#pragma once

#include <memory>
#include <string>

#include "AutomationObject.h"
#include "DocumentPath.h"
#include "EditorDocument.h"
#include "PropertyList.h"
#include "addinMessage.h"

namespace lumivale {

// Commands and their elements, as the Java application spells them.
namespace command {
constexpr wchar_t SetFileProperties[] = L"SetFileProperties";
constexpr wchar_t IsFileOpen[] = L"IsFileOpen";
constexpr wchar_t IsFileWriteable[] = L"IsFileWriteable";
constexpr wchar_t GetFileProperties[] = L"GetFileProperties";
constexpr wchar_t UpdateMenuForFile[] = L"UpdateMenuForFile";
constexpr wchar_t IsFileModified[] = L"IsFileModified";
constexpr wchar_t AYT[] = L"AYT";
constexpr wchar_t DoesFileHaveFocus[] = L"DoesFileHaveFocus";
constexpr wchar_t GetFileWithFocus[] = L"GetFileWithFocus";
constexpr wchar_t CompareFiles[] = L"CompareFiles";
}  // namespace command
constexpr wchar_t CommandElement[] = L"Command";
constexpr wchar_t PathElement[] = L"Path";

void handleSetPropertiesCommand(AddinMessage* request);
void handleIsOpen(AddinMessage* request);
void handleIsWriteable(AddinMessage* request);
void handleGetFileProperties(AddinMessage* request);
void handleUpdateMenuForFile(AddinMessage* request);
void handleIsModified(AddinMessage* request);
void handleAYT(AddinMessage* request);
void handleHasFocus(AddinMessage* request);
void handleGetFileWithFocus(AddinMessage* request);

// The open host document with that path (compared after normalisation, without regard to case),
// as the add-in's wrapper; null when none. A document whose name cannot be read is skipped with a
// warning.
std::shared_ptr<EditorDocument> FindOpenDocument(const std::wstring& path);
// The same lookup giving the host's document object; empty when none.
AutomationObject getDocument(const std::wstring& path);
// The add-in's wrapper over a host document object (through the command host).
std::shared_ptr<EditorDocument> CreateDocumentWrapper(const AutomationObject& document);
// True when the host has a document and every open document is embedded; false (with a warning)
// when the host cannot tell.
bool IsEmbeddedWordApplication();

// The document's custom document properties as DocumentProperties, fetched through its wrapper
// (EditorDocument::GetCustomProperties, which keeps the saved state); the host's HRESULT when it
// has none (warned "getCustomDocumentProperties() - failed!") or the interface is not offered.
HRESULT GetCustomDocumentProperties(const EditorDocument& document, AutomationObject& properties);
HRESULT GetCustomDocumentProperties(const AutomationObject& document, AutomationObject& properties);

struct PropertyListDeleter {
    void operator()(PropertyList* list) const { FreePropertyList(list); }
};
using UniquePropertyList = std::unique_ptr<PropertyList, PropertyListDeleter>;

// The tracking properties of a document open in the host: the extended version id, every
// "Lumivale " custom property (values of other types as text) and "Lumivale TimeStamp" (the file's
// last save time; now in UTC for a new document or a file without one). An untracked document
// gives an empty list. The document's modified state is kept.
UniquePropertyList ReadVersionProperties(const AutomationObject& document);

}  // namespace lumivale
