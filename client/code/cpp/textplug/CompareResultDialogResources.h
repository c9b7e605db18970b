// Resource ids of the word-processor add-in's Compare/Merge Result dialog, shared by the code and
// CompareResultDialog.rc.
#pragma once

#define IDD_COMPARE_RESULT 209
#define IDC_COMPARE_RESULT_MESSAGE 204
#define IDC_COMPARE_DO_NOT_SHOW 207
