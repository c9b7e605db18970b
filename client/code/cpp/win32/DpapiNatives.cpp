// Per-user encryption with DPAPI. Plaintext never outlives the call: the caller's array is
// zeroed after encryption, and decrypted bytes are zeroed before their buffer is freed.
#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "Win32Impl.h"

using namespace lumivale;

namespace {

// FindClass takes the slash-separated form of a class name, not the dotted one.
const char* const Win32ExceptionClass = "com/lumivale/infrastructure/os/windows/Win32Exception";

// Zeroes a buffer when the scope ends; declared after the scope that releases the buffer, so
// the zeroing comes first.
class WipeOnExit {
public:
    // Keeps the bare pointer and owns nothing, so the buffer must stay valid until the destructor
    // has run.
    WipeOnExit(void* data, size_t size) : m_data(data), m_size(size) {}
    ~WipeOnExit()
    {
        if (m_data)
            ::SecureZeroMemory(m_data, m_size);
    }
    // A copy would zero the same memory a second time, possibly after its owner had released it.
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* m_data;
    size_t m_size;
};

// The pinned input of a DPAPI call; null or empty raises IllegalArgumentException.
JavaByteArrayElements* PinInput(JNIEnv* env, jbyteArray input, const char* emptyMessage,
                                std::unique_ptr<JavaByteArrayElements>& holder)
{
    // The null test comes first because GetArrayLength needs a real array reference.
    if (!input || env->GetArrayLength(input) < 1)
        throw IllegalArgumentException(env, emptyMessage);
    // The caller owns the elements through `holder`; the returned pointer is good only while that
    // holder lives.
    holder = std::make_unique<JavaByteArrayElements>(env, input);
    return holder.get();
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL WIN32IMPL_NATIVE(encryptUserWin32)(JNIEnv* env, jobject, jbyteArray plain)
{
    return JNI_BOUNDARY(env, jbyteArray(nullptr), [&]() -> jbyteArray {
        jbyteArray result = nullptr;
        // Declared outside the block because the exception is raised after the block has closed.
        DWORD error = 0;
        {
            std::unique_ptr<JavaByteArrayElements> holder;
            JavaByteArrayElements* bytes = PinInput(env, plain, "Error, plain text buffer is null or empty", holder);
            // Destroyed before `holder`, so the zeros are written while the elements are still
            // held, on failure as well as on success.
            WipeOnExit wipe(bytes->get(), static_cast<size_t>(bytes->length()));
            DATA_BLOB in{static_cast<DWORD>(bytes->length()), reinterpret_cast<BYTE*>(bytes->get())};
            DATA_BLOB out{};
            // The description string is stored with the encrypted data. Without the local-machine
            // flag, DPAPI ties the result to the current user's credentials.
            if (::CryptProtectData(&in, L"zel_secret", nullptr, nullptr, nullptr, 0, &out)) {
                // DPAPI allocates the output with LocalAlloc and leaves freeing it to the caller.
                UniqueLocal outOwner(out.pbData);
                result = NewJavaByteArray(env, out.pbData, out.cbData);
            } else {
                // Read at once, before the destructors at the end of the block make calls that
                // could replace the thread's last error.
                error = ::GetLastError();
            }
        }
        if (!result)
            throw JNIException(env, Win32ExceptionClass, "Error encrypting data", static_cast<jint>(error));
        return result;
    });
}

JNIEXPORT jbyteArray JNICALL WIN32IMPL_NATIVE(decryptUserWin32)(JNIEnv* env, jobject, jbyteArray cipher)
{
    return JNI_BOUNDARY(env, jbyteArray(nullptr), [&]() -> jbyteArray {
        jbyteArray result = nullptr;
        DWORD error = 0;
        {
            std::unique_ptr<JavaByteArrayElements> holder;
            JavaByteArrayElements* bytes = PinInput(env, cipher, "Error, cipher text buffer is null or empty", holder);
            // No WipeOnExit covers the input here, unlike in encryption: the caller's array holds
            // cipher text.
            DATA_BLOB in{static_cast<DWORD>(bytes->length()), reinterpret_cast<BYTE*>(bytes->get())};
            DATA_BLOB out{};
            LPWSTR description = nullptr;
            if (::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out)) {
                // The description is a second LocalAlloc block with its own owner, separate from
                // the decrypted bytes.
                UniqueLocal descriptionOwner(description);
                UniqueLocal outOwner(out.pbData);
                // Set up before the Java array is made, so the plaintext is zeroed even if
                // NewJavaByteArray throws.
                WipeOnExit wipe(out.pbData, out.cbData);
                result = NewJavaByteArray(env, out.pbData, out.cbData);
            } else {
                error = ::GetLastError();
            }
        }
        if (!result)
            throw JNIException(env, Win32ExceptionClass, "Error unencrypting data", static_cast<jint>(error));
        return result;
    });
}

}  // extern "C"
