// Uploading the application's log and settings files, with the user's consent: a dialog lists
// the files that exist; OK sends each with an HTTP PUT on a thread of its own while a bar moves.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>

#include "Dialogs.h"
#include "NsisPlugin.h"
#include "SetupAidResources.h"
#include "SetupAidTexts.h"
#include "UniqueInternetHandle.h"
#include "UniqueResource.h"
#include "UploadRules.h"

using namespace setupaid;

namespace {

const char* const kLogFiles[] = {"lumivale.log", "ai.log", "user_prefs.properties", "user_data.properties",
                                 "ai.config", "process.log", "processor.log"};
constexpr int kLogFileCount = sizeof kLogFiles / sizeof kLogFiles[0];
constexpr UINT WM_UPLOAD_FINISHED = WM_APP + 1;
constexpr DWORD kChunk = 1024;
constexpr DWORD kNetworkTimeoutMs = 30000;

// The upload server, user name and password: settings the installer supplies beside the
// plug-in ("SetupAid.ini" in its folder, section [Upload]); nothing is built in.
struct UploadSettings {
    char server[1024];
    char user[256];
    char password[256];
};

void loadUploadSettings(UploadSettings& settings)
{
    char path[MAX_PATH + 8] = "";
    const DWORD n = ::GetModuleFileNameA(g_module, path, MAX_PATH);
    char* dot = n > 0 && n < MAX_PATH ? std::strrchr(path, '.') : nullptr;
    if (dot == nullptr)
        return;
    std::strcpy(dot, ".ini");
    ::GetPrivateProfileStringA("Upload", "Server", "", settings.server, sizeof settings.server, path);
    ::GetPrivateProfileStringA("Upload", "User", "", settings.user, sizeof settings.user, path);
    ::GetPrivateProfileStringA("Upload", "Password", "", settings.password, sizeof settings.password, path);
}

enum class SendResult { Sent, Challenged, Failed };

// One upload run, shared by the dialog and the upload thread. The request in flight is kept under
// the lock so that Cancel can close it, which ends a transfer that is blocked in the network.
struct UploadJob {
    HWND dialog;
    HWND bar;
    UploadSettings settings;
    volatile LONG cancelled;
    CRITICAL_SECTION lock;
    HINTERNET request;
};

struct UploadDialog {
    DialogBlock block;
    UploadJob job;
    lumivale::UniqueHandle thread;
};

bool cancelled(const UploadJob& job)
{
    return job.cancelled != 0;
}

void cancelUpload(UploadJob& job)
{
    ::InterlockedExchange(&job.cancelled, 1);
    ::EnterCriticalSection(&job.lock);
    if (job.request != nullptr) {
        ::InternetCloseHandle(job.request);
        job.request = nullptr;
    }
    ::LeaveCriticalSection(&job.lock);
}

// The request in flight for the scope of one send; closed here unless Cancel closed it first.
class RequestInFlight {
public:
    RequestInFlight(UploadJob& job, HINTERNET request) : m_job(job)
    {
        ::EnterCriticalSection(&m_job.lock);
        if (cancelled(m_job))
            ::InternetCloseHandle(request);
        else
            m_job.request = request;
        ::LeaveCriticalSection(&m_job.lock);
    }
    ~RequestInFlight()
    {
        ::EnterCriticalSection(&m_job.lock);
        if (m_job.request != nullptr)
            ::InternetCloseHandle(m_job.request);
        m_job.request = nullptr;
        ::LeaveCriticalSection(&m_job.lock);
    }
    HINTERNET get() const { return m_job.request; }
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;

private:
    UploadJob& m_job;
};

bool dataFolder(char (&folder)[MAX_PATH + 32])
{
    char appData[MAX_PATH] = "";
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
        return false;
    const int n = std::snprintf(folder, sizeof folder, "%s\\lumivale\\data\\", appData);
    return n > 0 && static_cast<std::size_t>(n) < sizeof folder;
}

bool localPath(int index, char (&path)[kFieldSize])
{
    char folder[MAX_PATH + 32];
    if (!dataFolder(folder))
        return false;
    const int n = std::snprintf(path, sizeof path, "%s%s", folder, kLogFiles[index]);
    return n > 0 && static_cast<std::size_t>(n) < sizeof path;
}

bool fileExists(const char* path)
{
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool listPresentLogFiles(HWND dialog, const DialogBlock& block)
{
    ::SetWindowTextA(dialog, block.title);
    ::SetDlgItemTextA(dialog, IDC_TEXT, block.message);
    ::SetDlgItemTextA(dialog, IDC_BUTTON1, block.button1);
    ::SetDlgItemTextA(dialog, IDC_BUTTON2, block.button2);
    ::ShowWindow(::GetDlgItem(dialog, IDC_UPLOAD_PROGRESS), SW_HIDE);
    char list[5120] = "";
    std::size_t used = 0;
    for (int i = 0; i < kLogFileCount; ++i) {
        char path[kFieldSize];
        if (!localPath(i, path))
            return false;
        const std::size_t length = std::strlen(path);
        if (fileExists(path) && used + length + 1 < sizeof list) {
            std::memcpy(list + used, path, length);
            list[used + length] = '\n';
            used += length + 1;
            list[used] = '\0';
        }
    }
    if (used == 0)
        return false;
    ::SetDlgItemTextA(dialog, IDC_FILE_LIST, list);
    return true;
}

void showProgress(const UploadJob& job, int position)
{
    // Posted: the dialog thread may be waiting for this thread after Cancel.
    ::PostMessageA(job.bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

unsigned statusOf(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return 0;
    return status;
}

// Sends the file as the body of one PUT; never more than the length it announced.
SendResult uploadFile(UploadJob& job, HINTERNET connection, bool secure, const char* object, const char* path,
                      int index, int count, bool withCredentials)
{
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0);
    RequestInFlight request(job, ::HttpOpenRequestA(connection, "PUT", object, nullptr, nullptr, nullptr, flags, 0));
    if (request.get() == nullptr)
        return SendResult::Failed;
    // Each file on a connection of its own that the server closes after answering: a connection
    // left mid-body by a failed or cancelled upload is then never taken up for the next file.
    char headers[1024] = "Connection: close\r\n";
    if (withCredentials) {
        const char field[] = "Authorization: ";
        std::size_t used = std::strlen(headers);
        std::memcpy(headers + used, field, sizeof field);
        used += sizeof field - 1;
        if (!basicCredentials(job.settings.user, job.settings.password, headers + used, sizeof headers - used - 2))
            return SendResult::Failed;
        std::strcat(headers, "\r\n");
    }
    const BOOL added = ::HttpAddRequestHeadersA(request.get(), headers, static_cast<DWORD>(-1),
                                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    ::SecureZeroMemory(headers, sizeof headers);
    if (!added)
        return SendResult::Failed;
    lumivale::UniqueFile file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER fileSize{};
    if (!file || !::GetFileSizeEx(file.get(), &fileSize) || fileSize.QuadPart > 0xFFFFFFFFLL)
        return SendResult::Failed;  // a length above 32 bits cannot be announced
    const std::uint64_t size = static_cast<std::uint64_t>(fileSize.QuadPart);
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = static_cast<DWORD>(size);
    if (cancelled(job) || !::HttpSendRequestExA(request.get(), &buffers, nullptr, HSR_INITIATE, 0))
        return SendResult::Failed;
    std::uint64_t sent = 0;
    showProgress(job, uploadProgress(index, count, 0, size));
    while (sent < size && !cancelled(job)) {
        char chunk[kChunk];
        const DWORD wanted = size - sent < kChunk ? static_cast<DWORD>(size - sent) : kChunk;
        DWORD read = 0;
        DWORD written = 0;
        if (!::ReadFile(file.get(), chunk, wanted, &read, nullptr) || read == 0 ||
            !::InternetWriteFile(request.get(), chunk, read, &written) || written != read)
            break;
        sent += written;
        showProgress(job, uploadProgress(index, count, sent, size));
    }
    // A short body is never finished: closing the request drops the connection instead.
    if (sent != size)
        return SendResult::Failed;
    if (!::HttpEndRequestA(request.get(), nullptr, 0, 0))
        return ::GetLastError() == ERROR_INTERNET_FORCE_RETRY ? SendResult::Challenged : SendResult::Failed;
    const unsigned status = statusOf(request.get());
    if (status == HTTP_STATUS_DENIED)
        return SendResult::Challenged;
    return status >= 200 && status < 300 ? SendResult::Sent : SendResult::Failed;
}

// One connection per file; on a 401 the file is sent once more with the credentials.
bool openUploadConnection(UploadJob& job, const UploadServer& server, const char* remoteName, const char* path,
                          int index, int count)
{
    char object[kFieldSize * 4];
    const int n = std::snprintf(object, sizeof object, "/upload/%s", remoteName);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof object)
        return false;
    lumivale::UniqueInternetHandle session(
        ::InternetOpenA(kUploadAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session)
        return false;
    DWORD timeout = kNetworkTimeoutMs;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        ::InternetSetOptionA(session.get(), option, &timeout, sizeof timeout);
    // No credentials on the connection: they go out only when the server asks for them.
    lumivale::UniqueInternetHandle connection(::InternetConnectA(session.get(), server.host,
                                                                 static_cast<INTERNET_PORT>(server.port), nullptr,
                                                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection)
        return false;
    SendResult result = uploadFile(job, connection.get(), server.secure, object, path, index, count, false);
    if (result == SendResult::Challenged && job.settings.user[0] != '\0' && !cancelled(job))
        result = uploadFile(job, connection.get(), server.secure, object, path, index, count, true);
    return result == SendResult::Sent;
}

DWORD uploadThread(void* argument)
{
    UploadJob& job = *static_cast<UploadJob*>(argument);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const UploadTime time{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    char user[1024] = "";
    DWORD length = sizeof user;
    if (!::GetUserNameA(user, &length) || user[0] == '\0')
        std::strcpy(user, "unknown");
    maskUserName(user);
    char userPart[3 * sizeof user + 1];
    UploadServer server{};
    if (percentEncode(user, userPart, sizeof userPart) && parseUploadServer(job.settings.server, server)) {
        for (int i = 0; i < kLogFileCount && !cancelled(job); ++i) {
            char path[kFieldSize];
            char remoteName[sizeof userPart + 64];
            if (localPath(i, path) && fileExists(path) &&
                formatRemoteName(time, userPart, kLogFiles[i], remoteName, sizeof remoteName))
                openUploadConnection(job, server, remoteName, path, i, kLogFileCount);
        }
    }
    if (!cancelled(job))
        ::PostMessageA(job.dialog, WM_UPLOAD_FINISHED, 0, 0);
    return 0;
}

void startUpload(HWND dialog, UploadDialog& state)
{
    if (state.thread)
        return;
    HWND bar = ::GetDlgItem(dialog, IDC_UPLOAD_PROGRESS);
    ::EnableWindow(::GetDlgItem(dialog, IDC_BUTTON1), FALSE);
    ::ShowWindow(bar, SW_SHOW);
    ::SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    ::SendMessageA(bar, PBM_SETPOS, 0, 0);
    state.job.dialog = dialog;
    state.job.bar = bar;
    state.thread = startPinnedThread(uploadThread, &state.job);
    if (!state.thread)
        ::EnableWindow(::GetDlgItem(dialog, IDC_BUTTON1), TRUE);
}

INT_PTR CALLBACK uploadLogsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = reinterpret_cast<UploadDialog*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        state = reinterpret_cast<UploadDialog*>(lParam);
        if (state == nullptr || !listPresentLogFiles(dialog, state->block)) {
            ::EndDialog(dialog, -1);
            return TRUE;
        }
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        moveUpToTwoThirds(dialog);
        return TRUE;
    case WM_COMMAND:
        if (state == nullptr)
            return TRUE;
        if (LOWORD(wParam) == IDC_BUTTON1) {
            startUpload(dialog, *state);
        } else if (LOWORD(wParam) == IDC_BUTTON2 && state->block.button2[0] != '\0') {
            if (state->thread)
                cancelUpload(state->job);
            ::EndDialog(dialog, 1);
        }
        return TRUE;
    case WM_UPLOAD_FINISHED:
        // The upload's end closes the dialog whatever its labels say.
        ::EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Stack: title, message, OK label, Cancel label. Reports only missing arguments in $R0.
SETUPAID_EXPORT(UploadLogs)
{
    keepCall(stringSize, variables, stack);
    UploadDialog state{};
    state.block.parent = parent;
    if (popString(state.block.title) || popString(state.block.message) || popString(state.block.button1) ||
        popString(state.block.button2)) {
        setResult(kErrorUploadArguments);
        return;
    }
    ::InitializeCriticalSection(&state.job.lock);
    loadUploadSettings(state.job.settings);
    loadDialogControls();
    ::DialogBoxParamA(g_module, MAKEINTRESOURCEA(IDD_UPLOAD), parent, uploadLogsDialogProc,
                      reinterpret_cast<LPARAM>(&state));
    // The thread uses this call's state: it ends before the call does (Cancel has stopped it).
    if (state.thread) {
        ::WaitForSingleObject(state.thread.get(), INFINITE);
        state.thread.reset();
    }
    ::SecureZeroMemory(&state.job.settings, sizeof state.job.settings);
    ::DeleteCriticalSection(&state.job.lock);
}
