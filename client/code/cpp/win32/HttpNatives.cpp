// One HTTP request through WinINet, the response body streamed to a java.io.OutputStream.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <memory>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "UniqueInternetHandle.h"
#include "Win32Impl.h"

using namespace lumivale;

namespace {

// Sizes both the native buffer and the Java array that StreamResponse copies into; if they
// differed, a read could exceed the array.
constexpr DWORD TransferChunk = 1024;
constexpr DWORD RequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_PRAGMA_NOCACHE;
// Pins the combined value, so that adding or dropping a flag above stops the build.
static_assert(RequestFlags == 0x80400900, "the request flags the Java application's server expects");

// Sends the request until the user no longer asks to retry in WinINet's dialog (which asks for
// credentials when the server or a proxy wants them).
void SendRequest(HINTERNET request, JavaByteArrayElements* body)
{
    // Starts at the retry value so that the loop body runs at least once.
    DWORD dialog = ERROR_INTERNET_FORCE_RETRY;
    while (dialog == ERROR_INTERNET_FORCE_RETRY) {
        // REPLACE keeps a single Content-Type header when the loop adds it again on a retry. The
        // length -1 tells WinINet that the string is null-terminated.
        if (body)
            ::HttpAddRequestHeadersW(request, L"Content-Type: application/x-www-form-urlencoded;", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
        ::HttpSendRequestW(request, nullptr, 0, body ? body->get() : nullptr, body ? static_cast<DWORD>(body->length()) : 0);
        // A 401 or 407 answer still counts as a successful send, so the filter flag has the dialog
        // look through the response headers for such hidden errors. Any result but
        // ERROR_INTERNET_FORCE_RETRY ends the loop, and postMessage then judges the outcome by the
        // status code.
        dialog = ::InternetErrorDlg(::GetDesktopWindow(), request, ERROR_SUCCESS,
                                    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                    nullptr);
    }
}

// Streams the body to the Java stream through one reused array; stops at a Java exception.
void StreamResponse(JNIEnv* env, HINTERNET request, jobject response, jmethodID write, jbyteArray transfer)
{
    unsigned char chunk[TransferChunk];
    DWORD read = 0;
    // WinINet marks the end of the body by a successful read of 0 bytes. With full reads, a body
    // of 2500 bytes comes as 1024, 1024 and 452, then 0.
    while (::InternetReadFile(request, chunk, sizeof chunk, &read) && read > 0) {
        env->SetByteArrayRegion(transfer, 0, static_cast<jsize>(read), reinterpret_cast<const jbyte*>(chunk));
        // Passes `read` as the length because the reused array still holds older bytes behind a
        // short chunk.
        env->CallVoidMethod(response, write, transfer, jint(0), static_cast<jint>(read));
        // SetByteArrayRegion and further calls are not allowed while an exception is pending. It
        // stays pending and reaches the Java caller of postMessage.
        if (env->ExceptionCheck())
            return;
    }
}

}  // namespace

extern "C" {

// POST when there is a body of at least one byte, else GET. Any status but 200 raises
// IOException "Server returned non HTTP_OK return code: <status>" (0 when there is none, as
// when the server cannot be reached).
JNIEXPORT void JNICALL WIN32IMPL_NATIVE(postMessage)(JNIEnv* env, jobject, jstring host, jstring resource, jint port,
                                                     jboolean secure, jbyteArray body, jobject response)
{
    JNI_BOUNDARY(env, [&] {
        if (!response)
            throw IllegalArgumentException(env, "Return stream cannot be null");
        JavaLocalRef<jclass> streamClass(env, env->GetObjectClass(response));
        if (!streamClass)
            throw JNIException();
        // The signature is that of write(byte[], int, int). The call dispatches virtually, so the
        // stream's own override runs.
        const jmethodID write = env->GetMethodID(streamClass.get(), "write", "([BII)V");
        if (!write) {
            // The look-up left NoSuchMethodError pending, and throwNew raises nothing while an
            // exception is pending.
            ClearVmError(env);
            throw IllegalArgumentException(env, "Unable to load write method on return stream");
        }
        // Made before any connection is opened, so running out of memory here sends nothing.
        JavaLocalRef<jbyteArray> transfer(env, env->NewByteArray(TransferChunk));
        if (!transfer)
            throw JavaOutOfMemoryException();
        if (!host)
            throw IllegalArgumentException(env, "URI cannot be null");

        DWORD status = 0;
        // Both status variables live outside the block, so the exception is raised only after the
        // handles are closed and the strings and body released.
        bool haveStatus = false;
        {
            JavaStringChars hostName(env, host);
            JavaStringChars objectName(env, resource);
            // An empty array counts as no body: `bodyBytes` stays null and the request goes out as
            // GET without a Content-Type header.
            const bool post = body && env->GetArrayLength(body) >= 1;
            std::unique_ptr<JavaByteArrayElements> bodyBytes;
            if (post)
                bodyBytes = std::make_unique<JavaByteArrayElements>(env, body);

            // The handles are declared from parent to child, so they close in reverse: request,
            // connection, then session. PRECONFIG takes the proxy settings from the system's
            // configuration.
            UniqueInternetHandle internet(::InternetOpenW(L"Vantor_ZEL_1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
            if (!internet)
                throw IOException(env, "Unable to open WinInet services");
            UniqueInternetHandle connection(::InternetConnectW(internet.get(), hostName.get(), static_cast<INTERNET_PORT>(port),
                                                               nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
            if (!connection)
                throw IOException(env, "Unable to open connection to specified URI and port");
            UniqueInternetHandle request(::HttpOpenRequestW(connection.get(), post ? L"POST" : L"GET", objectName.get(),
                                                            nullptr, nullptr, nullptr,
                                                            RequestFlags | (secure ? INTERNET_FLAG_SECURE : 0), 0));
            if (!request)
                throw IOException(env, "Unable to create request request for provided resource");

            SendRequest(request.get(), bodyBytes.get());
            DWORD size = sizeof status;
            // The NUMBER flag makes WinINet store the code as a DWORD in `status` instead of as
            // text. The query fails when no response came, which leads to the 0 in the message.
            haveStatus = ::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                                          nullptr) != FALSE;
            if (haveStatus && status == HTTP_STATUS_OK) {
                StreamResponse(env, request.get(), response, write, transfer.get());
                // Leaves the lambda, and so the native, even when the Java stream threw; that
                // exception is then already pending.
                return;
            }
        }
        char text[256];
        std::snprintf(text, sizeof text, "Server returned non HTTP_OK return code: %d", haveStatus ? static_cast<int>(status) : 0);
        throw IOException(env, text);
    });
}

}  // extern "C"
