// Resource ids of the document add-ins' own dialogs. Shared by the code and by the resource
// fragments each add-in module's .rc includes (SaveAsUnrelatedDialog.rc in every document add-in,
// AddinProgressDialog.rc in the word-processor add-in).
#pragma once

// The Save As Unrelated prompt.
#define IDD_SAVE_AS_UNRELATED 9
#define IDB_SAVE_AS_UNRELATED 105
#define IDC_SAVE_AS_UNRELATED 3
#define IDC_DO_NOT_OFFER_AGAIN 1026
#define IDC_SAVE_AS_UNRELATED_LOGO 1029
#define IDC_SAVE_AS 1030

// The progress dialog.
#define IDD_ADDIN_PROGRESS 206
#define IDC_PROGRESS_BAR 204
#define IDC_PROGRESS_TEXT 205
