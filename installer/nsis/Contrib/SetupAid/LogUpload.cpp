// Uploading the application's log and settings files, with the user's consent: a dialog lists
// the files that exist; OK sends each with an HTTP PUT on a thread of its own while a bar moves.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>
#include <utility>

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
// A server that keeps refusing the credentials gets the file this many times at most.
constexpr int kMaxSends = 3;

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

// One upload run, shared by the dialog and the upload thread. The request in flight is kept under
// the lock so that Cancel can close it, which ends a transfer that is blocked in the network.
struct UploadJob {
    HWND dialog;
    HWND bar;
    UploadSettings settings;
    volatile LONG cancelled;
    lumivale::CriticalSection lock;
    lumivale::UniqueInternetHandle request;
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
    lumivale::CriticalSectionLock hold(job.lock);
    job.request.reset();
}

// The request in flight for the scope of one send; closed here unless Cancel closed it first.
class RequestInFlight {
public:
    RequestInFlight(UploadJob& job, HINTERNET request) : m_job(job)
    {
        lumivale::UniqueInternetHandle owned(request);
        lumivale::CriticalSectionLock hold(m_job.lock);
        if (!cancelled(m_job))
            m_job.request = std::move(owned);
    }
    ~RequestInFlight()
    {
        lumivale::CriticalSectionLock hold(m_job.lock);
        m_job.request.reset();
    }
    HINTERNET get() const { return m_job.request.get(); }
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

// Sends the whole file as the body of the request started with HttpSendRequestExA; false when
// any part of it could not be sent.
bool sendBody(UploadJob& job, HINTERNET request, HANDLE file, std::uint64_t size, int index, int count)
{
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return false;
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = static_cast<DWORD>(size);
    if (cancelled(job) || !::HttpSendRequestExA(request, &buffers, nullptr, HSR_INITIATE, 0))
        return false;
    std::uint64_t sent = 0;
    showProgress(job, uploadProgress(index, count, 0, size));
    while (sent < size && !cancelled(job)) {
        char chunk[kChunk];
        const DWORD wanted = size - sent < kChunk ? static_cast<DWORD>(size - sent) : kChunk;
        DWORD read = 0;
        DWORD written = 0;
        if (!::ReadFile(file, chunk, wanted, &read, nullptr) || read == 0 ||
            !::InternetWriteFile(request, chunk, read, &written) || written != read)
            break;
        sent += written;
        showProgress(job, uploadProgress(index, count, sent, size));
    }
    // A short body is never finished: closing the request drops the connection instead.
    return sent == size;
}

// The file in one buffer, for HttpSendRequestA; empty when it cannot be read whole.
lumivale::UniqueHeapBlock readWhole(HANDLE file, std::uint64_t size)
{
    LARGE_INTEGER start{};
    lumivale::UniqueHeapBlock bytes(::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : static_cast<SIZE_T>(size)));
    if (!bytes || !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return {};
    DWORD read = 0;
    if (size > 0 && (!::ReadFile(file, bytes.get(), static_cast<DWORD>(size), &read, nullptr) || read != size))
        return {};
    return bytes;
}

// Sends the file as the body of one PUT. The server's challenge is answered by WinINet with the
// connection's credentials: HttpEndRequestA asks for the request to be sent again, body and all
// (ERROR_INTERNET_FORCE_RETRY). Some WinINets (Wine's) answer a challenge only inside
// HttpSendRequestA and end an HttpEndRequestA request with the 401 itself; such a file is sent
// once more through HttpSendRequestA, which then answers it.
bool uploadFile(UploadJob& job, HINTERNET connection, bool secure, bool withCredentials, const char* object,
                const char* path, int index, int count)
{
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0);
    RequestInFlight request(job, ::HttpOpenRequestA(connection, "PUT", object, nullptr, nullptr, nullptr, flags, 0));
    if (request.get() == nullptr)
        return false;
    // Each file on a connection of its own that the server closes after answering: a connection
    // left mid-body by a failed or cancelled upload is then never taken up for the next file.
    if (!::HttpAddRequestHeadersA(request.get(), "Connection: close\r\n", static_cast<DWORD>(-1),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
        return false;
    lumivale::UniqueFile file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER fileSize{};
    if (!file || !::GetFileSizeEx(file.get(), &fileSize) || fileSize.QuadPart > 0xFFFFFFFFLL)
        return false;  // a length above 32 bits cannot be announced
    const std::uint64_t size = static_cast<std::uint64_t>(fileSize.QuadPart);
    bool retried = false;
    for (int send = 0;; ++send) {
        if (!sendBody(job, request.get(), file.get(), size, index, count))
            return false;
        if (::HttpEndRequestA(request.get(), nullptr, 0, 0))
            break;
        if (::GetLastError() != ERROR_INTERNET_FORCE_RETRY || send + 1 == kMaxSends || cancelled(job))
            return false;
        retried = true;
    }
    if (statusOf(request.get()) == HTTP_STATUS_DENIED && withCredentials && !retried && !cancelled(job)) {
        lumivale::UniqueHeapBlock body = readWhole(file.get(), size);
        if (!body || !::HttpSendRequestA(request.get(), nullptr, 0, body.get(), static_cast<DWORD>(size)))
            return false;
        showProgress(job, uploadProgress(index, count, size, size));
    }
    const unsigned status = statusOf(request.get());
    return status >= 200 && status < 300;
}

// One connection per file, with the upload's user name and password for WinINet to answer a
// challenge with.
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
    const bool withCredentials = job.settings.user[0] != '\0';
    lumivale::UniqueInternetHandle connection(::InternetConnectA(
        session.get(), server.host, static_cast<INTERNET_PORT>(server.port), withCredentials ? job.settings.user : nullptr,
        withCredentials ? job.settings.password : nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection)
        return false;
    return uploadFile(job, connection.get(), server.secure, withCredentials, object, path, index, count);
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
}
