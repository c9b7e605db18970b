/*
 * Finds the module that contains this code from the address of one of its own functions, and runs
 * a scope under that module's manifest. Each step that fails leaves the scope inactive instead of
 * raising an error.
 */
#include "AddinDialogModule.h"

namespace lumivale {

HMODULE AddinDialogModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&AddinDialogModule), &module);
    return module;
}

ModuleActivationScope::ModuleActivationScope(HMODULE module)
{
    // The manifest a DLL carries for itself (ISOLATIONAWARE_MANIFEST_RESOURCE_ID).
    if (!::FindResourceW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)))
        return;
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    // A path that fills the buffer was cut short and would name the wrong file.
    if (length == 0 || length >= MAX_PATH)
        return;
    ACTCTXW context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path;
    context.lpResourceName = MAKEINTRESOURCEW(2);
    context.hModule = module;
    m_context.reset(::CreateActCtxW(&context));
    if (m_context && !::ActivateActCtx(m_context.get(), &m_cookie))
        m_cookie = 0;
}

ModuleActivationScope::~ModuleActivationScope()
{
    // Zero means nothing was activated, so there is nothing to undo.
    if (m_cookie != 0)
        ::DeactivateActCtx(0, m_cookie);
}

}  // namespace lumivale
