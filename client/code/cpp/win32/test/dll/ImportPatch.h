// One import of a loaded module pointed at a function of the test for the scope: the entry of the
// module's import address table, found by the imported name. For calls that cannot show their
// effect otherwise (what a buffer held when it was freed, what reached a shell that is not here).
#pragma once

#include <windows.h>

#include <cstring>

namespace win32test {

class ImportPatch {
public:
    ImportPatch(HMODULE module, const char* function, void* replacement)
    {
        auto* base = reinterpret_cast<BYTE*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                    m_slot = reinterpret_cast<void**>(&slots->u1.Function);
                    m_original = Swap(replacement);
                    return;
                }
            }
        }
    }
    ~ImportPatch()
    {
        if (m_slot)
            Swap(m_original);
    }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    bool Patched() const { return m_slot != nullptr; }

private:
    void* Swap(void* value)
    {
        DWORD old = 0;
        ::VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &old);
        void* previous = *m_slot;
        *m_slot = value;
        ::VirtualProtect(m_slot, sizeof(void*), old, &old);
        return previous;
    }
    void** m_slot = nullptr;
    void* m_original = nullptr;
};

}  // namespace win32test
