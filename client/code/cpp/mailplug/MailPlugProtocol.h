// The element names and texts of the e-mail add-in's replies to the Java application, under the
// names the add-in's logs give them: a reply element that cannot be added is logged as the failed
// call, naming these constants.
#pragma once

constexpr wchar_t VANTOR_MSGELEMENT_EMAIL_EXISTS[] = L"EmailExists";  // the reply's element; also the command
constexpr wchar_t VANTOR_MSGELEMENT_STATUS[] = L"Status";
constexpr wchar_t VANTOR_MSG_STATUS_TEXT[] = L"Outlook add-in connection is alive";
constexpr wchar_t VANTOR_MSGELEMENT_ERROR_CAT[] = L"ErrCat";
constexpr wchar_t VANTOR_MSG_ERROR_CAT_SERVER[] = L"2";
constexpr wchar_t VANTOR_MSGELEMENT_ERROR_NUM[] = L"ErrNum";
constexpr wchar_t VANTOR_MSG_ERROR_NUM_600[] = L"600";
constexpr wchar_t VANTOR_MSGELEMENT_ERROR_MSG[] = L"ErrMsg";
constexpr wchar_t VANTOR_MSG_ERROR_MSG_600[] = L"Outlook is not ready to handle vantor command msg";
