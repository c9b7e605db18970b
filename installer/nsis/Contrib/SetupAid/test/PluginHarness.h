// The installer's side of a plug-in call, built as the installer builds it: a string stack of
// GlobalAlloc'd entries, a block of 25 variables of `string size` bytes each, and the export looked
// up by name in a module loaded for the call and unloaded after it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "NsisPlugin.h"

namespace setupaid_test {

using Export = void(__cdecl*)(HWND, int, char*, setupaid::StackEntry**, setupaid::ExtraParameters*);

class InstallerState {
public:
    explicit InstallerState(int stringSize = 1024) : m_stringSize(stringSize), m_variables(25 * stringSize, '\0') {}
    ~InstallerState()
    {
        while (m_top != nullptr) {
            setupaid::StackEntry* next = m_top->next;
            ::GlobalFree(m_top);
            m_top = next;
        }
    }
    InstallerState(const InstallerState&) = delete;
    InstallerState& operator=(const InstallerState&) = delete;

    // Pushes the arguments so that the first is popped first, as a script's call line does.
    void Arguments(const std::vector<std::string>& arguments)
    {
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
            Push(*it);
    }
    void Push(const std::string& text)
    {
        auto* entry = static_cast<setupaid::StackEntry*>(
            ::GlobalAlloc(GPTR, sizeof(setupaid::StackEntry) + m_stringSize));
        text.copy(entry->text, m_stringSize - 1);
        entry->next = m_top;
        m_top = entry;
    }
    size_t Depth() const
    {
        size_t n = 0;
        for (auto* e = m_top; e != nullptr; e = e->next)
            ++n;
        return n;
    }
    std::string Variable(int index) const { return std::string(&m_variables[index * m_stringSize]); }
    void SetVariable(int index, const std::string& text) { text.copy(&m_variables[index * m_stringSize], m_stringSize - 1); }
    std::string R0() const { return Variable(10); }
    // The byte after $R0's space: the start of $R1, which no result may reach.
    char FirstByteOfR1() const { return m_variables[11 * m_stringSize]; }

    int StringSize() const { return m_stringSize; }
    char* Variables() { return m_variables.data(); }
    setupaid::StackEntry** Stack() { return &m_top; }

private:
    int m_stringSize;
    std::vector<char> m_variables;
    setupaid::StackEntry* m_top = nullptr;
};

// Loads the plug-in for one call, calls the export and unloads it again: a host that passes no
// extra parameters and balances each load with its free.
inline bool CallPlugin(const std::wstring& dll, const char* name, InstallerState& state, HWND parent = nullptr)
{
    HMODULE module = ::LoadLibraryW(dll.c_str());
    if (module == nullptr)
        return false;
    auto call = reinterpret_cast<Export>(::GetProcAddress(module, name));
    if (call != nullptr)
        call(parent, state.StringSize(), state.Variables(), state.Stack(), nullptr);
    ::FreeLibrary(module);
    return call != nullptr;
}

// The installer as it calls plug-ins: a module still loaded is used as found (no reference taken),
// otherwise loaded; the extra parameters offer a callback; after the call the module is freed
// unless it registered one. At its end the installer sends the registered callbacks the unload
// message and lets their modules go. One host at a time.
class InstallerHost {
public:
    // The installer names its plug-ins by full path with backslashes.
    explicit InstallerHost(std::wstring dll) : m_dll(std::move(dll))
    {
        for (auto& c : m_dll)
            if (c == L'/')
                c = L'\\';
        s_current = this;
    }
    ~InstallerHost()
    {
        End();
        s_current = nullptr;
    }
    InstallerHost(const InstallerHost&) = delete;
    InstallerHost& operator=(const InstallerHost&) = delete;

    bool Call(const char* name, InstallerState& state, HWND parent = nullptr)
    {
        HMODULE module = ::GetModuleHandleW(m_dll.c_str());
        if (module == nullptr)
            module = ::LoadLibraryW(m_dll.c_str());
        if (module == nullptr)
            return false;
        auto call = reinterpret_cast<Export>(::GetProcAddress(module, name));
        if (call != nullptr)
            call(parent, state.StringSize(), state.Variables(), state.Stack(), &m_extra);
        if (!Registered(module))
            ::FreeLibrary(module);
        return call != nullptr;
    }
    bool Registered(HMODULE module) const
    {
        for (const auto& r : m_callbacks)
            if (r.module == module)
                return true;
        return false;
    }
    // The installer's end.
    void End()
    {
        for (const auto& r : m_callbacks) {
            r.callback(setupaid::kPluginUnload);
            ::FreeLibrary(r.module);
        }
        m_callbacks.clear();
    }

private:
    struct Registration {
        HMODULE module;
        setupaid::PluginCallback callback;
    };
    static int __stdcall Register(HMODULE module, setupaid::PluginCallback callback)
    {
        if (s_current == nullptr || module == nullptr || callback == nullptr)
            return -1;
        if (s_current->Registered(module))
            return 1;
        s_current->m_callbacks.push_back({module, callback});
        return 0;
    }

    std::wstring m_dll;
    std::vector<Registration> m_callbacks;
    setupaid::ExtraParameters m_extra{nullptr, nullptr, nullptr, &InstallerHost::Register};
    static inline InstallerHost* s_current = nullptr;
};

}  // namespace setupaid_test
