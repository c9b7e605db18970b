/*
 * Shows the modal result dialog and carries its check box both ways. The caller's data pointer
 * travels through the creation parameter into the window's user data, where the closing code finds
 * it again to store the tick before ending the dialog.
 */
#include "AddinDialogModule.h"
#include "BoundaryGuard.h"
#include "CompareFiles.h"
#include "CompareResultDialogResources.h"

namespace lumivale {

namespace {

void EndWithChoice(HWND dialog, INT_PTR code)
{
    auto* data = reinterpret_cast<CompareResultDialogData*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    // The state is read while the dialog still exists; Escape stores it too, so the caller must
    // look at the end code.
    if (data)
        data->doNotShowAgain = ::IsDlgButtonChecked(dialog, IDC_COMPARE_DO_NOT_SHOW) == BST_CHECKED;
    ::EndDialog(dialog, code);
}

}  // namespace

INT_PTR CompareMergeResultDialog(CompareResultDialogData* data)
{
    const HMODULE module = AddinDialogModule();
    // Stays active for the whole modal call.
    const ModuleActivationScope activation(module);
    return ::DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_COMPARE_RESULT), nullptr, &CompareResultDialogProc,
                             reinterpret_cast<LPARAM>(data));
}

INT_PTR CALLBACK CompareResultDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(static_cast<INT_PTR>(FALSE), [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG: {
            ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            const auto* data = reinterpret_cast<const CompareResultDialogData*>(lParam);
            ::CheckDlgButton(dialog, IDC_COMPARE_DO_NOT_SHOW, data && data->doNotShowAgain ? BST_CHECKED : BST_UNCHECKED);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL)
                return FALSE;
            EndWithChoice(dialog, LOWORD(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits internally, so they are masked off: 0xF063 becomes
            // 0xF060, SC_CLOSE.
            if ((wParam & 0xFFF0) != SC_CLOSE)
                return FALSE;
            EndWithChoice(dialog, IDOK);
            return TRUE;
        default:
            return FALSE;
        }
    });
}

}  // namespace lumivale
