// Fault injection for tests: replaces one function pointer of the running process for a scope,
// where no real condition makes a system call fail or answer on demand (a full disk, a medium
// that breaks between two calls, thousands of processes). Two kinds of slot: a function that one
// module imports from a system DLL (only that module's calls are affected), and a method of a COM
// object's interface table (every object of that class in the process is affected).
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

namespace testsupport {

class SlotPatch {
public:
    SlotPatch(void** slot, void* replacement) : m_slot(slot)
    {
        DWORD old = 0;
        if (m_slot && ::VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &old)) {
            m_original = *m_slot;
            *m_slot = replacement;
            ::VirtualProtect(m_slot, sizeof(void*), old, &old);
        } else {
            m_slot = nullptr;
        }
    }
    ~SlotPatch()
    {
        DWORD old = 0;
        if (m_slot && ::VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &old)) {
            *m_slot = m_original;
            ::VirtualProtect(m_slot, sizeof(void*), old, &old);
        }
    }
    SlotPatch(const SlotPatch&) = delete;
    SlotPatch& operator=(const SlotPatch&) = delete;

    bool Patched() const { return m_slot != nullptr; }
    void* Original() const { return m_original; }

    // The import address table entry of `function` from `dll` in `module` (null: the program).
    static void** ImportSlot(HMODULE module, const char* dll, const char* function)
    {
        auto* base = reinterpret_cast<BYTE*>(module ? module : ::GetModuleHandleW(nullptr));
        if (!base)
            return nullptr;
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!imports.VirtualAddress)
            return nullptr;
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
            if (::lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0)
                continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
                base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                    return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        return nullptr;
    }

    // Entry `index` of the interface table of `object` (0 QueryInterface, 1 AddRef, 2 Release, ...).
    static void** MethodSlot(void* object, size_t index) { return *static_cast<void***>(object) + index; }

private:
    void** m_slot;
    void* m_original = nullptr;
};

// EnumProcesses as `module` calls it reports `padding` ids of processes that do not exist ahead of
// the real ones, as on a terminal server with thousands of processes: the real ones lie beyond
// what a small buffer holds. It fills the caller's buffer as the real one does.
class CrowdedProcessList {
public:
    CrowdedProcessList(HMODULE module, DWORD padding)
        : m_patch(Slot(module), reinterpret_cast<void*>(&Enumerate))
    {
        s_original = reinterpret_cast<EnumFn>(m_patch.Original());
        s_padding = padding;
    }
    bool Active() const { return m_patch.Patched(); }

private:
    using EnumFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    static void** Slot(HMODULE module)
    {
        void** slot = SlotPatch::ImportSlot(module, "psapi.dll", "EnumProcesses");
        return slot ? slot : SlotPatch::ImportSlot(module, "kernel32.dll", "K32EnumProcesses");
    }
    static BOOL WINAPI Enumerate(DWORD* ids, DWORD capacity, DWORD* returned)
    {
        std::vector<DWORD> real(65536);
        DWORD bytes = 0;
        if (!s_original(real.data(), static_cast<DWORD>(real.size() * sizeof(DWORD)), &bytes))
            return FALSE;
        real.resize(bytes / sizeof(DWORD));
        std::vector<DWORD> all;
        for (DWORD i = 0; i < s_padding; ++i)
            all.push_back(0xFFFF0000u - 4 * i);
        all.insert(all.end(), real.begin(), real.end());
        const size_t n = all.size() < capacity / sizeof(DWORD) ? all.size() : capacity / sizeof(DWORD);
        std::memcpy(ids, all.data(), n * sizeof(DWORD));
        *returned = static_cast<DWORD>(n * sizeof(DWORD));
        return TRUE;
    }

    SlotPatch m_patch;
    static inline EnumFn s_original = nullptr;
    static inline DWORD s_padding = 0;
};

}  // namespace testsupport
