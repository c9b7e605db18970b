// Registry natives on a temporary key under HKEY_CURRENT_USER.
#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "JniKit.h"
#include "Win32Dll.h"

using jnikit::Kit;

namespace {

// Predefined keys are sign-extended 32-bit values, so the cast to jint keeps the bits of
// 0x80000001 as a negative number and loses nothing; K() widens it back to the same handle.
const jint kCurrentUser = static_cast<jint>(reinterpret_cast<LONG_PTR>(HKEY_CURRENT_USER));

// Tests in one process share the same subkey name, so the key has to go after each of them or the
// next would start with leftover values. The process id keeps two simultaneous runs apart.
class RegistryNatives : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early. The result is ignored, so a test that created
    // no key passes too.
    void TearDown() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, m_subKey.c_str()); }

    const std::wstring m_subKey = L"Software\\LumivaleJniTest-" + std::to_wstring(::GetCurrentProcessId());
    Kit m_kit;
};

// Widening through LONG_PTR sign-extends, which a 64-bit build needs to get a predefined key back
// from a negative jint.
HKEY K(jint value) { return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(value)); }

std::vector<jbyte> BytesOf(const std::wstring& text)
{
    const auto* p = reinterpret_cast<const jbyte*>(text.c_str());
    // The terminating null is part of REG_SZ data, hence the + 1: L"tracked" gives (7 + 1) * 2 =
    // 16 bytes.
    return std::vector<jbyte>(p, p + (text.size() + 1) * sizeof(wchar_t));
}

TEST_F(RegistryNatives, CreateKeyAndSetValuesReadBackByWin32)
{
    jintArray result = m_kit.IntArray({0});
    // ASSERT rather than EXPECT, because the rest of the test works on the handle stored in
    // result[0].
    ASSERT_EQ(ERROR_SUCCESS, m_kit.Call(NATIVE(RegCreateKey, jint, jint, jstring, jintArray), kCurrentUser,
                                        m_kit.String(m_subKey), result));
    const jint key = m_kit.Ints(result)[0];
    ASSERT_NE(0, key);

    auto setValue = NATIVE(RegSetValueEx, jint, jint, jstring, jint, jint, jbyteArray, jint);
    const std::vector<jbyte> text = BytesOf(L"tracked");
    EXPECT_EQ(ERROR_SUCCESS, m_kit.Call(setValue, key, m_kit.String(L"Name"), 0, REG_SZ, m_kit.ByteArray(text),
                                        static_cast<jint>(text.size())));
    EXPECT_EQ(ERROR_SUCCESS, m_kit.Call(setValue, key, jstring(nullptr), 0, REG_SZ, m_kit.ByteArray(text),
                                        static_cast<jint>(text.size())))
        << "null name: the key's default value";
    // A null array is accepted as long as the length is 0; with length 2 it is refused, as the
    // last test shows.
    EXPECT_EQ(ERROR_SUCCESS, m_kit.Call(setValue, key, m_kit.String(L"Empty"), 0, REG_BINARY, jbyteArray(nullptr), 0));
    ::RegCloseKey(K(key));

    wchar_t value[32] = {};
    // RegGetValueW overwrites size with the number of bytes stored, so it is set back to the full
    // 64 bytes before each read.
    DWORD size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), L"Name", RRF_RT_REG_SZ, nullptr, value, &size));
    EXPECT_STREQ(L"tracked", value);
    size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size));
    EXPECT_STREQ(L"tracked", value);
    size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), L"Empty", RRF_RT_REG_BINARY, nullptr, value, &size));
    EXPECT_EQ(0u, size);
}

TEST_F(RegistryNatives, Win32ErrorCodesComeBackAsResults)
{
    jintArray result = m_kit.IntArray({12345});
    // Handle 0 is not a key. The Win32 code arrives as the return value and no Java exception is
    // raised.
    EXPECT_EQ(ERROR_INVALID_HANDLE, m_kit.Call(NATIVE(RegCreateKey, jint, jint, jstring, jintArray), 0, m_kit.String(m_subKey), result));
    EXPECT_EQ(nullptr, m_kit.Pending());
    EXPECT_EQ(ERROR_INVALID_HANDLE, m_kit.Call(NATIVE(RegSetValueEx, jint, jint, jstring, jint, jint, jbyteArray, jint), 0,
                                               m_kit.String(L"v"), 0, REG_BINARY, m_kit.ByteArray({1}), 1));
}

TEST_F(RegistryNatives, LengthsBeyondTheArrayAndNullArraysAreRefused)
{
    auto setValue = NATIVE(RegSetValueEx, jint, jint, jstring, jint, jint, jbyteArray, jint);
    struct Case {
        jbyteArray data;
        jint length;
        const wchar_t* message;
    };
    const Case cases[] = {
        {m_kit.ByteArray({1, 2}), 3, L"'dataLength' must be between 0 and the length of 'data'"},
        {m_kit.ByteArray({1, 2}), -1, L"'dataLength' must be between 0 and the length of 'data'"},
        {nullptr, 2, L"'data' can't be null"},
    };
    for (const Case& c : cases) {
        // The returned 0 equals ERROR_SUCCESS, so only the pending exception tells a refusal from
        // a successful write.
        EXPECT_EQ(0, m_kit.Call(setValue, kCurrentUser, m_kit.String(L"v"), 0, REG_BINARY, c.data, c.length));
        EXPECT_EQ(c.message, m_kit.PendingMessage());
        // Without this, the next case could be judged by the message of the previous one.
        m_kit.ClearPending();
    }
    EXPECT_EQ(0, m_kit.Call(NATIVE(RegCreateKey, jint, jint, jstring, jintArray), kCurrentUser, m_kit.String(m_subKey),
                            m_kit.IntArray({})));
    EXPECT_EQ(L"'result' can't be null or empty", m_kit.PendingMessage());
}

}  // namespace
