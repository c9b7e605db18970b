// Resource ids of the plug-in's dialogs and their controls.
#pragma once

#define IDD_MESSAGE 102
#define IDD_PROGRESS 103
#define IDD_UPLOAD 105

#define IDC_BUTTON1 1
#define IDC_BUTTON2 2
#define IDC_TEXT 1002
#define IDC_PROGRESS 1003
#define IDC_FILE_LIST 1003
#define IDC_UPLOAD_PROGRESS 1005
