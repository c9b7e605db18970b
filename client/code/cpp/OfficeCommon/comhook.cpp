#include "comhook.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BoundaryGuard.h"
#include "HookEngine.h"
#include "Logger.h"
#include "SaveDetector.h"

namespace lumivale {
namespace {

using Table = void* const*;

struct Record {
    Table own;
    std::wstring name;
    int releasing = 0;  // Release calls on their way through the object's own table
    bool restored = false;
};

struct HookState {
    CriticalSection lock;
    std::unordered_map<const void*, std::vector<Record>> records;
};

HookState& State()
{
    static HookState* const state = new HookState;  // never destroyed: host threads may still call in
    return *state;
}

Table& TableOf(IStorage* storage) { return *reinterpret_cast<Table*>(storage); }

// Replacement tables, one per kind of storage (its own table): each slot passes the call straight
// to that table, with no lookup and no lock. A kind's original is set once, under the lock,
// before any object carries its table, and never changes. Kinds beyond these (ole32 has a few)
// share one more table, whose slots look the object's own table up in the records.
constexpr int KindTables = 8;
constexpr int LookupKind = KindTables;
std::atomic<Table> g_kindOriginals[KindTables];
int g_kindsUsed = 0;  // guarded by the lock

// The newest record's own table; null (logged once) for a storage the records do not know.
Table OwnTable(const void* storage)
{
    HookState& state = State();
    {
        CriticalSectionLock lock(state.lock);
        const auto it = state.records.find(storage);
        if (it != state.records.end())
            return it->second.back().own;
    }
    static std::atomic<bool> logged(false);
    if (!logged.exchange(true)) {
        static Logger* const logger = Logger::GetInstance();
        logger->Error(L"comhook: a storage that carries the replacement table has no record; its calls are passed to nothing");
    }
    return nullptr;
}

template <class R>
R Unknown()
{
    return static_cast<R>(E_UNEXPECTED);
}
template <>
ULONG Unknown<ULONG>()
{
    return 0;
}

// One slot of a replacement table: the same slot of the object's own table, same arguments.
template <int Kind, int Slot, class R, class... A>
R STDMETHODCALLTYPE PassOn(IStorage* self, A... args)
{
    using Function = R(STDMETHODCALLTYPE*)(IStorage*, A...);
    Table own;
    if constexpr (Kind == LookupKind) {
        own = OwnTable(self);
        if (!own)
            return Unknown<R>();
    } else {
        own = g_kindOriginals[Kind].load(std::memory_order_acquire);
    }
    return reinterpret_cast<Function>(own[Slot])(self, args...);
}

// The Release of a record that a final release found: the oldest record of the address.
bool TakeReleasedRecord(const void* storage, std::wstring& name)
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    const auto it = state.records.find(storage);
    if (it == state.records.end())
        return false;
    std::vector<Record>& records = it->second;
    name = std::move(records.front().name);
    records.erase(records.begin());
    if (records.empty())
        state.records.erase(it);
    else if (records.back().releasing > 0)
        --records.back().releasing;  // BeginRelease counted this release on the newest record
    return true;
}

// Marks the newest record as being released, so that a restore leaves the object alone.
Table BeginRelease(const void* storage)
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    const auto it = state.records.find(storage);
    if (it == state.records.end())
        return nullptr;
    ++it->second.back().releasing;
    return it->second.back().own;
}

void EndRelease(const void* storage)
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    const auto it = state.records.find(storage);
    if (it != state.records.end() && it->second.back().releasing > 0)
        --it->second.back().releasing;
}

using QueryInterfaceSlot = HRESULT(STDMETHODCALLTYPE*)(IStorage*, REFIID, void**);
using CountSlot = ULONG(STDMETHODCALLTYPE*)(IStorage*);

template <int Kind>
struct ReplacementTable {
    static void* const slots[18];
};
template <int Kind>
void* const ReplacementTable<Kind>::slots[18] = {
    reinterpret_cast<void*>(&PassOn<Kind, 0, HRESULT, REFIID, void**>),
    reinterpret_cast<void*>(&PassOn<Kind, 1, ULONG>),
    reinterpret_cast<void*>(&StorageRelease),
    reinterpret_cast<void*>(&PassOn<Kind, 3, HRESULT, const OLECHAR*, DWORD, DWORD, DWORD, IStream**>),
    reinterpret_cast<void*>(&PassOn<Kind, 4, HRESULT, const OLECHAR*, void*, DWORD, DWORD, IStream**>),
    reinterpret_cast<void*>(&PassOn<Kind, 5, HRESULT, const OLECHAR*, DWORD, DWORD, DWORD, IStorage**>),
    reinterpret_cast<void*>(&PassOn<Kind, 6, HRESULT, const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**>),
    reinterpret_cast<void*>(&PassOn<Kind, 7, HRESULT, DWORD, const IID*, SNB, IStorage*>),
    reinterpret_cast<void*>(&PassOn<Kind, 8, HRESULT, const OLECHAR*, IStorage*, const OLECHAR*, DWORD>),
    reinterpret_cast<void*>(&PassOn<Kind, 9, HRESULT, DWORD>),
    reinterpret_cast<void*>(&PassOn<Kind, 10, HRESULT>),
    reinterpret_cast<void*>(&PassOn<Kind, 11, HRESULT, DWORD, void*, DWORD, IEnumSTATSTG**>),
    reinterpret_cast<void*>(&PassOn<Kind, 12, HRESULT, const OLECHAR*>),
    reinterpret_cast<void*>(&PassOn<Kind, 13, HRESULT, const OLECHAR*, const OLECHAR*>),
    reinterpret_cast<void*>(&PassOn<Kind, 14, HRESULT, const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*>),
    reinterpret_cast<void*>(&PassOn<Kind, 15, HRESULT, REFCLSID>),
    reinterpret_cast<void*>(&PassOn<Kind, 16, HRESULT, DWORD, DWORD>),
    reinterpret_cast<void*>(&PassOn<Kind, 17, HRESULT, STATSTG*, DWORD>),
};


// The kinds' tables, then the lookup table.
template <int... Kinds>
constexpr std::array<Table, KindTables + 1> TableList(std::integer_sequence<int, Kinds...>)
{
    return {ReplacementTable<Kinds>::slots...};
}
const std::array<Table, KindTables + 1> g_replacementTables = TableList(std::make_integer_sequence<int, KindTables + 1>());

bool IsReplacement(Table table)
{
    return std::find(g_replacementTables.begin(), g_replacementTables.end(), table) != g_replacementTables.end();
}

// The replacement table for objects whose own table is `own`; the lock is held.
Table ReplacementFor(Table own)
{
    for (int kind = 0; kind < g_kindsUsed; ++kind)
        if (g_kindOriginals[kind].load(std::memory_order_relaxed) == own)
            return g_replacementTables[kind];
    if (g_kindsUsed == KindTables)
        return g_replacementTables[LookupKind];
    g_kindOriginals[g_kindsUsed].store(own, std::memory_order_release);
    return g_replacementTables[g_kindsUsed++];
}

}  // namespace

CriticalSection& HookStateLock() { return State().lock; }

int HookStorageVtable(IStorage* storage)
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    const Table table = TableOf(storage);
    if (IsReplacement(table))
        return 0;
    std::vector<Record>& records = state.records[storage];
    // Restored records of this address belong to objects that are gone: a live one would not be
    // handed out again.
    records.erase(std::remove_if(records.begin(), records.end(), [](const Record& r) { return r.restored; }),
                  records.end());
    records.push_back(Record{table});
    InterlockedExchangePointer(reinterpret_cast<void**>(storage), const_cast<void**>(ReplacementFor(table)));
    return 0;
}

void RestoreStorageVtables()
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    for (auto& entry : state.records) {
        Record& live = entry.second.back();
        if (live.restored || live.releasing > 0)
            continue;
        // Only an object that still carries the replacement table gets its own back.
        auto* slot = reinterpret_cast<void**>(const_cast<void*>(entry.first));
        const Table carried = *reinterpret_cast<const Table*>(entry.first);
        if (IsReplacement(carried))
            InterlockedCompareExchangePointer(slot, const_cast<void**>(live.own), const_cast<void**>(carried));
        for (Record& record : entry.second)
            record.restored = true;
    }
}

ULONG STDMETHODCALLTYPE StorageRelease(IStorage* storage)
{
    HookReentryGuard guard;  // the save detector's own file work is not a save
    const Table own = BeginRelease(storage);
    if (!own) {
        OwnTable(storage);  // logs once
        return 0;
    }
    const ULONG count = reinterpret_cast<CountSlot>(own[2])(storage);
    if (count != 0) {
        EndRelease(storage);
        return count;
    }
    std::wstring name;
    if (TakeReleasedRecord(storage, name)) {
        const DWORD error = ::GetLastError();
        BOUNDARY_GUARD([&] { onAfterStorageRelease(storage, name); });
        ::SetLastError(error);
    }
    return 0;
}

bool SetHookedStorageName(const void* storage, const std::wstring& name)
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    const auto it = state.records.find(storage);
    if (it == state.records.end())
        return false;
    it->second.back().name = name;
    return true;
}

bool IsStorageHooked(IStorage* storage) { return IsReplacement(TableOf(storage)); }

size_t HookedStorageRecords()
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    size_t n = 0;
    for (const auto& entry : state.records)
        n += entry.second.size();
    return n;
}

void DropRestoredStorageRecords()
{
    HookState& state = State();
    CriticalSectionLock lock(state.lock);
    for (auto it = state.records.begin(); it != state.records.end();) {
        auto& records = it->second;
        records.erase(std::remove_if(records.begin(), records.end(), [](const Record& r) { return r.restored; }),
                      records.end());
        it = records.empty() ? state.records.erase(it) : std::next(it);
    }
}

}  // namespace lumivale
