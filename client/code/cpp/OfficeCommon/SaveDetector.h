// The save detector: what a save of an Office document means for its file and for the Java
// application. The file hooks (CaptainHook.h, comhook.h) tell it, on whatever host thread does the
// file work, which file each storage belongs to, when the host has let go of a storage for good
// and when a file is moved or replaced. At the final release it edits the saved file's metadata by
// the document property "SavePending" that the add-in's before-save handling wrote into the
// document:
//   "Current", "Merge"    the straggler stamp only
//   "Successor"           a new version (new unique id, the configured user, no contributors)
//   "New"                 a fresh lineage
//   "PreventAdoption"     the stamp only; "FileVersioned" carries "PreventAdoption" = "true"
// Whatever touches Office objects or the connector is queued (g_pendingCallbackQueue) for the
// host's UI thread, which runs it from its timer (RunPendingCallbacks).
//
// A file saved under a name without an Office document extension (a temporary file) is parked
// in the pending renames until the host moves it over the document.
#pragma once

#include <objbase.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <string>

#include "FileStore.h"
#include "UniqueResource.h"

namespace lumivale {

inline constexpr wchar_t SavePendingProperty[] = L"SavePending";
namespace savepending {
inline constexpr wchar_t Current[] = L"Current";
inline constexpr wchar_t Successor[] = L"Successor";
inline constexpr wchar_t New[] = L"New";
inline constexpr wchar_t PreventAdoption[] = L"PreventAdoption";
inline constexpr wchar_t Merge[] = L"Merge";
}  // namespace savepending

// Work queued by a hook thread for the UI thread. Owned by shared pointers made with the concrete
// type, which delete it as that type.
class PendingCallback {
public:
    virtual void Run() = 0;

protected:
    ~PendingCallback() = default;
};

class StorageReleasedCallback final : public PendingCallback {
public:
    explicit StorageReleasedCallback(std::wstring path) : path(std::move(path)) {}
    // The add-in records an open document under this path, or reports it closed.
    void Run() override;

    const std::wstring path;
};

class FileModifiedCallback final : public PendingCallback {
public:
    FileModifiedCallback(std::wstring path, bool preventAdoption) : path(std::move(path)), preventAdoption(preventAdoption) {}
    // The open document (when the add-in tracks one with this path) takes the saved file's
    // metadata; then "FileVersioned" goes to the Java application in every case.
    void Run() override;

    const std::wstring path;
    const bool preventAdoption;
};

class PendingCallbackQueue {
public:
    void Push(boost::shared_ptr<PendingCallback> callback);
    // The front callback; the queue must not be empty (throws invalid_state when it is).
    boost::shared_ptr<PendingCallback> Pop();
    // The front callback taken in one locked step; null when the queue is empty.
    boost::shared_ptr<PendingCallback> TryPop();
    bool IsEmpty() const;

private:
    mutable CriticalSection lock;
    std::deque<boost::shared_ptr<PendingCallback>> callbacks;
};

extern PendingCallbackQueue g_pendingCallbackQueue;

// UI thread: runs the queued callbacks in order until the queue is empty. A callback that throws
// has already left the queue; the exception reaches the caller's boundary and the rest stay queued.
void RunPendingCallbacks();

// What the save detector needs of the add-in's document layer. Without a host of its own
// (g_saveDetectorHost, which tests set) it is the add-in object g_uiHandler: RegisterDocumentPath,
// and FindTrackedDocument with EditorDocument::CopyMetadata under a ModifiedStateGuard.
class SaveDetectorHost {
public:
    // The add-in's RegisterDocumentPath: records an open document under the path (after a save
    // under a new name) or, when no open document has the path any more, reports it closed.
    virtual void RegisterDocumentPath(const std::wstring& path) = 0;
    // When the add-in tracks an open document with this path: under a guard that keeps its
    // modified state, replaces its metadata by `saved()` (force) and removes "SavePending" from
    // its own properties, and returns true. False (and `saved` not called) otherwise.
    virtual bool TakeSavedMetadata(const std::wstring& path, const std::function<FileStore()>& saved) = 0;

protected:
    ~SaveDetectorHost() = default;
};

extern std::atomic<SaveDetectorHost*> g_saveDetectorHost;

// The storage hooks, after a successful open or creation of `storage`: remembers its file name
// (nothing without a name). The mode is not used.
void RememberStorageName(const wchar_t* name, IStorage* storage, DWORD mode);

// The replacement Release, after the final release of a storage whose record held `path` (empty:
// no name was remembered). The object is gone; its address only names it.
void onAfterStorageRelease(const void* storage, const std::wstring& path);

// The replace and move hooks, after a successful call: `source` now lives at `target`.
void onReplaceFile(const wchar_t* source, const wchar_t* target);

// ".doc", ".xls" or ".ppt" at the end, in any case.
bool IsOfficeFile(const std::wstring& path);

// The pending rename of a path (any case): true and its prevent-adoption flag when there is one.
bool FindPendingRename(const std::wstring& path, bool& preventAdoption);

}  // namespace lumivale
