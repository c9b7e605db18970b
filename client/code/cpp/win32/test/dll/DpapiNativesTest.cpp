// DPAPI round trips through the natives, with the plaintext wiped from the caller's array.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImportPatch.h"
#include "JniKit.h"
#include "Win32Dll.h"

using jnikit::Kit;

namespace {

// Sends byte arrays through the encrypting and decrypting natives and checks both the result and
// what is left of the plaintext afterwards. The Kit plays the Java side: it holds the arrays,
// records how they were released, keeps the pending exception and can make a chosen JNI call fail.
// One test also redirects the LocalFree import of win32.dll to a recorder, which stores the
// content of each freed block in a global list that the test then searches.
const char* const kWin32Exception = "com/lumivale/infrastructure/os/windows/Win32Exception";

// The first type given to NATIVE is the return type, the rest are the parameters.
auto Encrypt() { return NATIVE(encryptUserWin32, jbyteArray, jbyteArray); }
auto Decrypt() { return NATIVE(decryptUserWin32, jbyteArray, jbyteArray); }

TEST(DpapiNatives, RoundTripWipesThePlaintextAndKeepsTheBlob)
{
    Kit kit;
    jbyteArray plain = kit.ByteArray({'a', 'b', 'c'});
    jbyteArray blob = kit.Call(Encrypt(), plain);
    ASSERT_NE(nullptr, blob) << kit.PendingClass();
    EXPECT_EQ((std::vector<jbyte>{0, 0, 0}), kit.Bytes(plain)) << "the caller's plaintext is overwritten";
    // Exactly one release, with mode 0, which copies the elements back. With JNI_ABORT the zeros
    // could stay in a native copy while the Java array kept the plaintext.
    EXPECT_EQ(std::vector<jint>{0}, kit.ReleaseModes());

    // Taken before decrypting, so that the array can be compared with its earlier content.
    const std::vector<jbyte> blobBytes = kit.Bytes(blob);
    jbyteArray decrypted = kit.Call(Decrypt(), blob);
    ASSERT_NE(nullptr, decrypted) << kit.PendingClass();
    EXPECT_EQ((std::vector<jbyte>{'a', 'b', 'c'}), kit.Bytes(decrypted));
    EXPECT_EQ(blobBytes, kit.Bytes(blob)) << "the cipher array is left as it was";

    // The blob carries its description in clear.
    DATA_BLOB in{static_cast<DWORD>(blobBytes.size()), reinterpret_cast<BYTE*>(const_cast<jbyte*>(blobBytes.data()))};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    // Calling DPAPI directly, with no extra entropy and no flags, shows that the blob needs
    // nothing beyond the user's own key. The API allocates both the description and the output, so
    // both are released with LocalFree.
    ASSERT_TRUE(::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_STREQ(L"zel_secret", description);
    ::LocalFree(description);
    ::LocalFree(out.pbData);
}

TEST(DpapiNatives, NullOrEmptyInputRaisesIllegalArgument)
{
    struct Case {
        bool encrypt;
        bool null;
        const wchar_t* message;
    };
    // Null and empty input share one message in each direction.
    for (const Case& c : {Case{true, true, L"Error, plain text buffer is null or empty"},
                          Case{true, false, L"Error, plain text buffer is null or empty"},
                          Case{false, true, L"Error, cipher text buffer is null or empty"},
                          Case{false, false, L"Error, cipher text buffer is null or empty"}}) {
        // A new Kit for each case, so an exception left pending by one can't satisfy the next.
        Kit kit;
        jbyteArray input = c.null ? nullptr : kit.ByteArray({});
        EXPECT_EQ(nullptr, kit.Call(c.encrypt ? Encrypt() : Decrypt(), input));
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
        EXPECT_EQ(c.message, kit.PendingMessage());
    }
}

TEST(DpapiNatives, JunkBlobRaisesWin32ExceptionWithTheErrorCode)
{
    Kit kit;
    jbyteArray junk = kit.ByteArray({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(nullptr, kit.Call(Decrypt(), junk));
    ASSERT_EQ(kWin32Exception, kit.PendingClass());
    EXPECT_EQ(L"Error unencrypting data", kit.PendingMessage());
    // The single int is the error code passed to the (String, int) constructor.
    ASSERT_EQ(1u, kit.Pending()->ints.size());
    const jint code = kit.Pending()->ints[0];
    // Only a non-zero code is required; its value is kept for the second half of the test.
    EXPECT_NE(0, code);
    EXPECT_EQ((std::vector<jbyte>{1, 2, 3, 4, 5, 6, 7, 8}), kit.Bytes(junk));

    // A Win32Exception class without (String, int) gets the code in its text.
    Kit bare;
    // Without this constructor the native has to fall back to one that takes only the text.
    bare.GetClass(kWin32Exception).RemoveMethod("<init>", "(Ljava/lang/String;I)V");
    EXPECT_EQ(nullptr, bare.Call(Decrypt(), bare.ByteArray({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(kWin32Exception, bare.PendingClass());
    wchar_t expected[64];
    // The same junk bytes must fail with the same code, now in hexadecimal: a code of 13 would end
    // the text in "0xD".
    swprintf(expected, 64, L"Error unencrypting data: 0x%X", static_cast<unsigned>(code));
    EXPECT_EQ(expected, bare.PendingMessage());
}

// What every block win32.dll hands back to LocalFree held at that moment.
std::vector<std::string> g_freedBlocks;

// Copies the block before freeing it, since it can't be read afterwards. LocalSize covers the
// whole allocation, and the explicit length keeps bytes behind a NUL. The LocalFree called here is
// the test program's own import, not the redirected one, so there is no recursion.
HLOCAL WINAPI RecordingLocalFree(HLOCAL block)
{
    if (block)
        g_freedBlocks.emplace_back(static_cast<const char*>(block), ::LocalSize(block));
    return ::LocalFree(block);
}

TEST(DpapiNatives, DecryptedBytesAreWipedBeforeTheirBufferIsFreed)
{
    Kit kit;
    const std::string secret = "lumivale-plaintext-7f3a9c";
    jbyteArray blob = kit.Call(Encrypt(), kit.ByteArray(std::vector<jbyte>(secret.begin(), secret.end())));
    ASSERT_NE(nullptr, blob) << kit.PendingClass();

    // The list is global, so entries from earlier use have to go before counting.
    g_freedBlocks.clear();
    jbyteArray decrypted = nullptr;
    {
        // Lives for the one call to Decrypt, so only blocks freed during that call are expected in
        // the list.
        win32test::ImportPatch patch(win32test::Win32Dll::Instance().Module(), "LocalFree", reinterpret_cast<void*>(&RecordingLocalFree));
        ASSERT_TRUE(patch.Patched()) << "win32.dll imports LocalFree";
        decrypted = kit.Call(Decrypt(), blob);
    }
    ASSERT_NE(nullptr, decrypted) << kit.PendingClass();
    EXPECT_EQ(std::vector<jbyte>(secret.begin(), secret.end()), kit.Bytes(decrypted));
    // The description and the plaintext buffer both go back through LocalFree.
    ASSERT_EQ(2u, g_freedBlocks.size());
    // Searches for the first eight characters, "lumivale", so a block wiped only towards its end
    // is caught too.
    for (const std::string& block : g_freedBlocks)
        EXPECT_EQ(std::string::npos, block.find(secret.substr(0, 8))) << "a freed block still held the plaintext";
}

TEST(DpapiNatives, ResultAllocationFailureStillWipesThePlaintext)
{
    Kit kit;
    jbyteArray plain = kit.ByteArray({'s', 'e', 'c', 'r', 'e', 't'});
    // Set after the input array exists, so the failure hits the array the native allocates for its
    // result.
    kit.FailNext("NewByteArray");
    EXPECT_EQ(nullptr, kit.Call(Encrypt(), plain));
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
    EXPECT_EQ(std::vector<jbyte>(6, 0), kit.Bytes(plain));
}

}  // namespace
