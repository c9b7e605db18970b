/*
 * Builds the documents for the save detector tests, plays the host that opens and saves them, and
 * turns what the hooks queued into text that can be compared. Test documents are created past the
 * hooks, whereas the host's reads and writes go through the fake Office code, where installed
 * hooks see them. The resulting callbacks wait in the process-wide queue until TakeQueued removes
 * them unrun or a test runs them, which leads to RecordingHost. The small readers open a file
 * afresh to show what a save left in it.
 */
#include "SaveDetectorTestSupport.h"

#include <algorithm>

#include "CaptainHook.h"
#include "ComPtr.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "StragglerDetector.h"

using namespace lumivale;

namespace savetest {

void MakeDocument(const std::wstring& path, bool tracked, const std::wstring& savePending, size_t bytes)
{
    {
        // The scope releases the exclusively opened storage before DocfileProperties opens the
        // same file.
        ComPtr<IStorage> storage;
        CHECK_RUNTIME(UnhookedStgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                               storage.Put()) == S_OK);
        ComPtr<IStream> stream;
        CHECK_RUNTIME(storage->CreateStream(L"WordDocument", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                            stream.Put()) == S_OK);
        // The size is in bytes and an odd one is rounded down: with 2-byte characters, 5 gives two
        // characters, 4 bytes.
        const std::wstring text(bytes / sizeof(wchar_t), L'x');
        ULONG written = 0;
        CHECK_RUNTIME(stream->Write(text.data(), static_cast<ULONG>(text.size() * sizeof(wchar_t)), &written) == S_OK);
        stream.Reset();
        CHECK_RUNTIME(storage->Commit(STGC_DEFAULT) == S_OK);
    }
    DocfileProperties properties(path, false);
    properties.SetProperty(L"7", L"Fake User");
    if (tracked) {
        FileStore store(properties);
        store.StartTracking();
        store.Store(properties);
    }
    // Written last and by the add-in's own access, so the request stays in the file until a hooked
    // release finds it.
    if (!savePending.empty())
        properties.SetProperty(SavePendingProperty, savePending);
}

Properties ReadProperties(const std::wstring& path)
{
    const DocfileProperties file(path, true);
    Properties snapshot(file);
    if (const boost::shared_ptr<std::wstring> author = file.GetProperty(L"7"))
        snapshot.SetProperty(L"7", *author);
    // A missing date comes back as not-a-date-time and is left out, so the snapshot does not claim
    // a value the file lacks.
    const boost::posix_time::ptime saved = file.GetDateTimeProperty(L"12");
    if (!saved.is_not_a_date_time())
        snapshot.SetDateTimeProperty(L"12", saved);
    return snapshot;
}

bool HasFreshStamp(const std::wstring& path)
{
    DocfileProperties file(path, true);
    // Presence alone is not enough: a stamp left from an earlier state of the file is there too,
    // but the detector calls it a straggler.
    return file.HasProperty(keys::VantorSave) && !StragglerDetector(&file).IsStraggler();
}

std::wstring Value(const Properties& properties, const std::wstring& name)
{
    const boost::shared_ptr<std::wstring> value = properties.GetProperty(name);
    // The marker keeps a missing property apart from one that is present but empty.
    return value ? *value : std::wstring(L"<absent>");
}

std::wstring VersionId(const Properties& properties)
{
    const FileStore store(properties);
    return store.IsTracked() ? store.GetVersionId() : std::wstring();
}

int SequenceNumber(const Properties& properties)
{
    const FileStore store(properties);
    // Zero stands for untracked and cannot be confused with a tracked document, whose numbers
    // start at 1.
    return store.IsTracked() ? store.GetSequenceNumber() : 0;
}

fakeoffice::DocumentContent HostOpen(const std::wstring& path) { return fakeoffice::ReadDocument(path); }

std::wstring HostSave(const std::wstring& path, fakeoffice::DocumentContent content, const std::wstring& savePending,
                      fakeoffice::ReplaceStyle style, const wchar_t* tempPattern)
{
    // Content read from a document may still carry an old request. Removing it first leaves at
    // most one, and none when savePending is empty.
    content.custom.erase(std::remove_if(content.custom.begin(), content.custom.end(),
                                        [](const fakeoffice::StoredProperty& p) { return p.name == SavePendingProperty; }),
                         content.custom.end());
    if (!savePending.empty())
        content.custom.push_back({SavePendingProperty, fakeoffice::TypeString, _variant_t(savePending.c_str())});
    content.text += L" edited";
    return fakeoffice::WriteDocument(path, L"WordDocument", content, tempPattern, style);
}

std::wstring HostSave(const std::wstring& path, const std::wstring& savePending, fakeoffice::ReplaceStyle style,
                      const wchar_t* tempPattern)
{
    // The open is part of this save, so with the hooks installed its release can be queued too.
    return HostSave(path, HostOpen(path), savePending, style, tempPattern);
}

std::vector<std::wstring> TakeQueued()
{
    std::vector<std::wstring> queued;
    // Assumes that no other thread takes entries meanwhile, since the check and the Pop are
    // separate steps.
    while (!g_pendingCallbackQueue.IsEmpty()) {
        const boost::shared_ptr<PendingCallback> callback = g_pendingCallbackQueue.Pop();
        if (const auto* released = dynamic_cast<const StorageReleasedCallback*>(callback.get()))
            queued.push_back(L"released " + released->path);
        else if (const auto* modified = dynamic_cast<const FileModifiedCallback*>(callback.get()))
            queued.push_back(L"modified " + modified->path + (modified->preventAdoption ? L" prevent" : L""));
        else
            queued.push_back(L"<unknown>");
    }
    return queued;
}

void RecordingHost::RegisterDocumentPath(const std::wstring& path)
{
    threads.push_back(::GetCurrentThreadId());
    registered.push_back(path);
}

bool RecordingHost::TakeSavedMetadata(const std::wstring& path, const std::function<FileStore()>& saved)
{
    threads.push_back(::GetCurrentThreadId());
    // An unknown path is declined without calling saved, so the metadata is fetched only for
    // tracked documents; the thread is recorded either way.
    if (std::find(tracked.begin(), tracked.end(), path) == tracked.end())
        return false;
    const FileStore store = saved();
    updated.push_back(path + L" " + (store.IsTracked() ? store.GetVersionId() : std::wstring(L"untracked")));
    return true;
}

size_t CountContaining(const std::vector<std::string>& sent, const std::string& text)
{
    // Counts messages, not occurrences: a message that holds the text twice counts once.
    return static_cast<size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

}  // namespace savetest
