/*
 * Edits the metadata of files the host has just saved and hands the follow-up work to the UI
 * thread. The hook threads call in at the final release of a storage and after a move; both places
 * work on the file directly and push callbacks, which RunPendingCallbacks later runs in the order
 * they were pushed. A file released under a name without an Office extension leaves an entry in
 * the pending renames, and the move of that file takes the entry out again. That map is shared
 * between threads under HookStateLock, while the callback queue has a lock of its own.
 */
#include "SaveDetector.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>

#include "ConfigFiles.h"
#include "DocfileProperties.h"
#include "EditorDocument.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeFiles.h"
#include "StragglerDetector.h"
#include "UniqueId.h"
#include "VantorAddinUI.h"
#include "addinMessage.h"
#include "comhook.h"
#include "vantorThread.h"

namespace lumivale {

PendingCallbackQueue g_pendingCallbackQueue;
std::atomic<SaveDetectorHost*> g_saveDetectorHost(nullptr);

namespace {

Logger* TheLogger()
{
    static Logger* const logger = Logger::GetInstance();
    return logger;
}

// Windows compares file names without regard to case: the pending renames are kept under the
// path in upper case.
std::wstring RenameKey(const std::wstring& path)
{
    // The release and the later move may spell one path differently: "C:\Docs\x1.tmp" and
    // "c:\docs\X1.TMP" both give "C:\DOCS\X1.TMP".
    std::wstring key = path;
    if (!key.empty())
        ::CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

// The value is the prevent-adoption flag. The map is allocated once and not destroyed at exit, so
// a hook that still fires while the process shuts down finds it intact.
std::map<std::wstring, bool>& PendingRenames()
{
    static auto* const renames = new std::map<std::wstring, bool>;  // guarded by HookStateLock
    return *renames;
}

// Made with its concrete type, which the shared pointer deletes it as.
template <class Callback, class... A>
void Queue(A&&... args)
{
    g_pendingCallbackQueue.Push(boost::make_shared<Callback>(std::forward<A>(args)...));
}

// The add-in object as the save detector's host, when no other host is set.
class UiHandlerHost final : public SaveDetectorHost {
public:
    void RegisterDocumentPath(const std::wstring& path) override { g_uiHandler->RegisterDocumentPath(path); }

    bool TakeSavedMetadata(const std::wstring& path, const std::function<FileStore()>& saved) override
    {
        // `saved` reads the file, so it is called only once a document is found. The guard is
        // built before both edits and therefore ends after them.
        const std::shared_ptr<EditorDocument> document = g_uiHandler->FindTrackedDocument(path);
        if (!document)
            return false;
        ModifiedStateGuard guard(document);
        document->CopyMetadata(saved(), true);
        document->RemoveProperty(SavePendingProperty);
        return true;
    }
};

// Every untracked save comes this way: a file without a marker is left as it is, and one with
// markers is rewritten once for all of them.
void ClearStamp(DocfileProperties& properties, StragglerDetector& detector)
{
    const boost::shared_ptr<std::vector<std::wstring>> names = properties.GetPropertyNames();
    const auto isMarker = [](const std::wstring& name) {
        return name == keys::VantorSave || name == keys::LastSavedBy || name == keys::Tripwire;
    };
    if (std::none_of(names->begin(), names->end(), isMarker))
        return;
    PropertyBatchScope batch(properties);
    detector.Clear();
    batch.Commit();
}

SaveDetectorHost* CurrentHost()
{
    // A host that was set wins. The fallback is offered only while g_uiHandler exists, because its
    // methods call through that pointer unchecked.
    if (SaveDetectorHost* host = g_saveDetectorHost.load())
        return host;
    static UiHandlerHost uiHandler;
    return g_uiHandler ? &uiHandler : nullptr;
}

}  // namespace

void PendingCallbackQueue::Push(boost::shared_ptr<PendingCallback> callback)
{
    CriticalSectionLock guard(lock);
    callbacks.push_back(std::move(callback));
}

boost::shared_ptr<PendingCallback> PendingCallbackQueue::Pop()
{
    CriticalSectionLock guard(lock);
    CHECK_STATE(!callbacks.empty());
    // Moved out first, because pop_front destroys the element.
    boost::shared_ptr<PendingCallback> front = std::move(callbacks.front());
    callbacks.pop_front();
    return front;
}

boost::shared_ptr<PendingCallback> PendingCallbackQueue::TryPop()
{
    CriticalSectionLock guard(lock);
    if (callbacks.empty())
        return nullptr;
    boost::shared_ptr<PendingCallback> front = std::move(callbacks.front());
    callbacks.pop_front();
    return front;
}

bool PendingCallbackQueue::IsEmpty() const
{
    // The answer can be out of date as soon as the lock is released; a consumer that wants the
    // callback itself uses TryPop.
    CriticalSectionLock guard(lock);
    return callbacks.empty();
}

void RunPendingCallbacks()
{
    // Run is called without the queue's lock, so a callback may push more work; that work is run
    // by this same loop.
    while (const boost::shared_ptr<PendingCallback> callback = g_pendingCallbackQueue.TryPop())
        callback->Run();
}

void StorageReleasedCallback::Run()
{
    if (SaveDetectorHost* host = CurrentHost())
        host->RegisterDocumentPath(path);
}

void FileModifiedCallback::Run()
{
    if (SaveDetectorHost* host = CurrentHost()) {
        // The file is opened inside the lambda, so a path without a tracked document costs no file
        // access here.
        host->TakeSavedMetadata(path, [this] {
            const DocfileProperties saved(path, true);
            return FileStore(saved);
        });
    }
    // Stands outside the host test, so the event is sent even when there is no host.
    VantorEvent(g_addinConnector.load()).SendVersionedEvent(path.c_str(), preventAdoption);
}

bool IsOfficeFile(const std::wstring& path) { return IsOfficeBinaryFile(path); }

void RememberStorageName(const wchar_t* name, IStorage* storage, DWORD)
{
    if (name)
        SetHookedStorageName(storage, name);
}

void onAfterStorageRelease(const void*, const std::wstring& path)
{
    TraceScope trace("onAfterStorageRelease");
    if (path.empty())
        return;
    // Queued ahead of FileModifiedCallback on purpose of order: after a Save As, the document must
    // be recorded under its new path before TakeSavedMetadata looks it up by that path. It is also
    // queued before the file is opened, so an exception below does not lose it.
    Queue<StorageReleasedCallback>(path);

    DocfileProperties properties(path, false);
    FileStore store(properties);
    StragglerDetector detector(&properties);
    if (const boost::shared_ptr<std::wstring> value = properties.GetProperty(SavePendingProperty)) {
        // Gone from the file before anything else, so a refused version does not come back.
        properties.RemoveProperty(SavePendingProperty);
        bool preventAdoption = false;
        TheLogger()->Info(L"Save detected : %1", *value);
        if (*value == savepending::Successor) {
            store.NewVersion(NewUniqueId(), ReadUserId(), std::vector<std::wstring>());
            store.Store(properties);
        } else if (*value == savepending::New) {
            store.StartTracking();
            store.Store(properties);
        } else if (*value == savepending::PreventAdoption) {
            preventAdoption = true;
        } else if (*value != savepending::Current && *value != savepending::Merge) {
            TheLogger()->Error(L"unexpected property value: '%1'", *value);
        }
        // Asked of the store as edited above, so a file given a fresh lineage is judged by its new
        // state.
        if (store.IsTracked()) {
            detector.TouchSaveTime();
            detector.Commit();
        }
        if (IsOfficeFile(path)) {
            Queue<FileModifiedCallback>(path, preventAdoption);
        } else {
            CriticalSectionLock lock(HookStateLock());
            // Assigned rather than inserted: a second save to the same temporary file replaces the
            // flag of the first.
            PendingRenames()[RenameKey(path)] = preventAdoption;
        }
    }
    // Reached with or without a "SavePending" value. A tracked file that carried none is not
    // written at all.
    if (!store.IsTracked())
        ClearStamp(properties, detector);
}

void onReplaceFile(const wchar_t* source, const wchar_t* target)
{
    TraceScope trace("onReplaceFile");
    if (!source || !target)
        return;
    // The first move of a parked file consumes its entry, whatever the target.
    bool parked = false, preventAdoption = false;
    {
        // The lock covers only the map. For example, a release of "x1.tmp" parks it, the move of
        // "x1.tmp" over "a.doc" finds and erases the entry, and "a.doc" then gets the
        // FileModifiedCallback with the parked flag.
        CriticalSectionLock lock(HookStateLock());
        const auto it = PendingRenames().find(RenameKey(source));
        if (it != PendingRenames().end()) {
            parked = true;
            preventAdoption = it->second;
            PendingRenames().erase(it);
        }
    }
    Queue<StorageReleasedCallback>(target);
    // StgIsStorageFile answers S_FALSE, itself a success code, for a file that is not a compound
    // file; hence the exact comparison with S_OK in the other branch.
    if (IsOfficeFile(target)) {
        if (parked)
            Queue<FileModifiedCallback>(target, preventAdoption);
    } else if (::StgIsStorageFile(target) == S_OK) {
        // A compound file that leaves the Office document names loses its tracking metadata.
        DocfileProperties properties(target, false);
        FileStore::RemoveAllMetadata(properties);
    }
}

bool FindPendingRename(const std::wstring& path, bool& preventAdoption)
{
    // Only looks: the entry stays until onReplaceFile takes it. Without an entry preventAdoption
    // is left as the caller set it.
    CriticalSectionLock lock(HookStateLock());
    const auto it = PendingRenames().find(RenameKey(path));
    if (it == PendingRenames().end())
        return false;
    preventAdoption = it->second;
    return true;
}

}  // namespace lumivale
