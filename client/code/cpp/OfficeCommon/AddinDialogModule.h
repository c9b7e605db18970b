// Where the add-ins' dialogs come from: the module this code is linked into (the add-in DLL
// itself), never a module found by name, so a renamed or side-by-side copy of a DLL shows its own
// dialogs. A module whose manifest (resource 2) asks for common controls 6 shows them inside that
// manifest's activation context, as the host would not activate it for us.
#pragma once

#include <windows.h>

#include "UniqueResource.h"

namespace lumivale {

// The module that holds this code and its dialog resources.
HMODULE AddinDialogModule();

// Activates the module's own manifest for a scope; does nothing when the module has none.
class ModuleActivationScope {
public:
    explicit ModuleActivationScope(HMODULE module);
    ~ModuleActivationScope();
    ModuleActivationScope(const ModuleActivationScope&) = delete;
    ModuleActivationScope& operator=(const ModuleActivationScope&) = delete;

    bool Active() const { return m_cookie != 0; }

private:
    struct ActCtxTraits {
        using value_type = HANDLE;
        static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
        static void close(HANDLE h) { ::ReleaseActCtx(h); }
    };
    UniqueResource<ActCtxTraits> m_context;
    ULONG_PTR m_cookie = 0;
};

}  // namespace lumivale
