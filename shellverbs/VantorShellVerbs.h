// The Explorer context-menu handler: for one selected .doc, .xls or .ppt file it adds a
// "Lumiva&le" submenu whose items the Java application supplies at that moment ("MenuShow" with
// the menu id "ContextMenu"), and reports the item the user picks ("MenuInvoke").
//
// Inside Explorer the request runs on Explorer's thread while the menu is being built (up to
// MenuRequestTimeoutMs); in any other host (file dialogs) it runs on a thread of its own, and the
// submenu shows "Not Available" until the reply is there. The submenu is filled each time a popup
// opens (WM_INITMENUPOPUP through IContextMenu2/3).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "ComObject.h"
#include "ComPtr.h"
#include "DispatchImpl.h"
#include "MenuThreadArgs.h"
#include "ProcessConnector.h"

// The class's automation interface; it has no operations of its own.
struct IVantorShellVerbs : public IDispatch {};
__CRT_UUID_DECL(IVantorShellVerbs, 0x5de50333, 0x6084, 0x47fa, 0x87, 0x76, 0x3c, 0x41, 0xa0, 0xfd, 0x48, 0x76)

namespace lumivale {

// {7B73BD88-4288-4E4E-AAC8-47514BA009F7}
extern const CLSID CLSID_VantorShellVerbs;
// The module's application id ("APPID" in the registry scripts).
extern const wchar_t* const ShellVerbsAppIdText;

const wchar_t* const SubmenuCaption = L"Lumiva&le";
const wchar_t* const NotAvailableCaption = L"Not Available";
const UINT SubmenuBitmapId = 201;
// Command ids QueryContextMenu claims at most.
const UINT ReservedCommandIds = 30;

// LoadImage of a bitmap resource of this module; throws runtime_error when it is not there.
HBITMAP LoadMenuBitmap(int id);

class CVantorShellVerbs : public SupportErrorInfoImpl<IVantorShellVerbs>,
                          public DispatchImpl<IVantorShellVerbs>,
                          public IShellExtInit,
                          public IContextMenu3 {
public:
    using Interfaces = InterfaceTable<Implements<ISupportErrorInfo>, Implements<IVantorShellVerbs>,
                                      Implements<IDispatch, IVantorShellVerbs>, Implements<IShellExtInit>,
                                      Implements<IContextMenu3>, Implements<IContextMenu2, IContextMenu3>,
                                      Implements<IContextMenu, IContextMenu3>>;

    CVantorShellVerbs();
    virtual HRESULT MenuMessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual ~CVantorShellVerbs();

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) override;
    // IContextMenu, IContextMenu2, IContextMenu3
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT idCmdFirst, UINT idCmdLast, UINT flags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, CHAR* buffer, UINT size) override;
    STDMETHODIMP HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
    STDMETHODIMP HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Asks for the record's menu and stores it there: the request thread's work, also run
    // directly. 0, or E_FAIL after a caught exception.
    static unsigned RequestVantorMenu(MenuThreadArgs* pThreadArgs);

private:
    void ReleaseThreadArgs();
    void PopulateSubmenu();
    void StartRequest(MenuThreadArgs& args);

    ComPtr<MenuThreadArgs> m_pThreadArgs;
};

}  // namespace lumivale
