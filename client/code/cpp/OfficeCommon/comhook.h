// The storage-table swap of the save detection: every root storage that the hooked structured-
// storage functions hand to the host gets a replacement function table, one per kind of storage
// (per own table), so that a call finds the own table without a lookup or a lock. Each slot
// passes the call on to the object's own table with the same arguments; Release also tells the
// save detector when the host has let go of the storage for good (onAfterStorageRelease).
//
// One record per hooked storage holds its own table and the file name the save detector learned
// for it (RememberStorageName). A name travels with the record, so a storage freed on one thread
// while a new one is made at the same address on another never takes the new one's name. Records
// of one address are kept in the order they were made: calls use the newest (the live object), a
// final release takes the oldest (the object that has just gone).
//
// One lock guards these records and the save detector's pending renames (HookStateLock); it is
// held only around the lookups and edits themselves, never across a call into a storage, ole32 or
// file I/O.
//
// Shut-down: RemoveFileHooks (CaptainHook.h) removes the hooks first and then restores the
// tables, so no storage is hooked after its table was given back.
#pragma once

#include <objbase.h>

#include <string>

#include "UniqueResource.h"

namespace lumivale {

// Points the storage's table at the replacement table and records its own. An object that
// already carries the replacement table keeps its record (it is never its own original).
// Returns 0.
int HookStorageVtable(IStorage* storage);

// Gives every hooked storage that is not being released its own table back. Records stay for the
// calls already on their way through the replacement table; a later hook at the same address
// drops them.
void RestoreStorageVtables();

// The replacement Release: the object's own Release, and at the final one (the count reaches 0)
// the record goes and onAfterStorageRelease runs with the name it held. Returns the count.
ULONG STDMETHODCALLTYPE StorageRelease(IStorage* storage);

// Sets the name of the newest record of the storage; false when the storage is not hooked.
bool SetHookedStorageName(const void* storage, const std::wstring& name);

// Whether the storage's table is a replacement table.
bool IsStorageHooked(IStorage* storage);

// Records that are kept (hooked, restored or being released), for tests and diagnostics.
size_t HookedStorageRecords();
// Drops the records of restored storages (after a new installation: no call is on its way).
void DropRestoredStorageRecords();

// The one lock of the hook state (records, names, pending renames).
CriticalSection& HookStateLock();

}  // namespace lumivale
