// Helpers of the save-detection tests and benchmark: real compound documents, saves made the way
// the fake Office host makes them (its own save code: temporary file plus rename, or the
// document's own storage rewritten), and a recording stand-in for the add-in's document layer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "DocumentFile.h"
#include "FileStore.h"
#include "Properties.h"
#include "SaveDetector.h"
#include "UniqueResource.h"

namespace savetest {

// A compound document with a main stream of `bytes` bytes, written without being seen by the
// hooks; tracked (a fresh lineage) or not, with "SavePending" when the value is not empty.
void MakeDocument(const std::wstring& path, bool tracked, const std::wstring& savePending = std::wstring(),
                  size_t bytes = 512);

// A snapshot of the file's custom and summary properties (read unseen by the hooks).
lumivale::Properties ReadProperties(const std::wstring& path);
std::wstring Value(const lumivale::Properties& properties, const std::wstring& name);  // "<absent>"
// The straggler stamp is there and matches the file's last save time and author.
bool HasFreshStamp(const std::wstring& path);
std::wstring VersionId(const lumivale::Properties& properties);  // "" when untracked
int SequenceNumber(const lumivale::Properties& properties);       // 0 when untracked

// The host's save of a document it has open: the before-save handling put `savePending` into
// the document (nothing when empty), then the host writes the file in its way. Returns the
// temporary file's name (the target for an in-place save).
// The host opens the document (read through the hooked ole32 as the host reads it: its release
// queues a "released").
fakeoffice::DocumentContent HostOpen(const std::wstring& path);
std::wstring HostSave(const std::wstring& path, fakeoffice::DocumentContent content, const std::wstring& savePending,
                      fakeoffice::ReplaceStyle style, const wchar_t* tempPattern = L"~WRL%04X.tmp");
// Open and save in one go.
std::wstring HostSave(const std::wstring& path, const std::wstring& savePending, fakeoffice::ReplaceStyle style,
                      const wchar_t* tempPattern = L"~WRL%04X.tmp");

// Takes every queued callback without running it: "released <path>" or "modified <path>" with
// " prevent" when the flag is set.
std::vector<std::wstring> TakeQueued();

// The add-in's document layer as the save detector sees it: records what it was told.
class RecordingHost : public lumivale::SaveDetectorHost {
public:
    void RegisterDocumentPath(const std::wstring& path) override;
    bool TakeSavedMetadata(const std::wstring& path, const std::function<lumivale::FileStore()>& saved) override;

    std::vector<std::wstring> tracked;     // paths of open tracked documents
    std::vector<std::wstring> registered;  // RegisterDocumentPath calls
    std::vector<std::wstring> updated;     // path and version id taken by TakeSavedMetadata
    std::vector<DWORD> threads;            // the thread of each call
};

// How many of the sent messages contain `text`.
size_t CountContaining(const std::vector<std::string>& sent, const std::string& text);

}  // namespace savetest
