// Raising Java exceptions: the library's classes, the code-carrying form and the boundary.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "JNIException.h"
#include "JniKit.h"
#include "NativeBoundary.h"

using namespace lumivale;
using jnikit::Kit;

namespace {

// The tests below rely on this class having a constructor that takes a String and an int; one of
// them removes it to reach the fallback.
const char* const kWin32Exception = "com/lumivale/infrastructure/os/windows/Win32Exception";

// Constructing the C++ exception is what raises the Java one, so each case checks both: the type
// thrown, caught through the common base, and the class and message left pending.
TEST(JNIException, LibraryClassesRaiseTheirJavaException)
{
    struct Case {
        std::function<void(JNIEnv*)> raise;
        const char* javaClass;
    };
    const Case cases[] = {
        {[](JNIEnv* e) { throw IllegalArgumentException(e, "m"); }, "java/lang/IllegalArgumentException"},
        {[](JNIEnv* e) { throw IOException(e, "m"); }, "java/io/IOException"},
        {[](JNIEnv* e) { throw RuntimeException(e, "m"); }, "java/lang/RuntimeException"},
        {[](JNIEnv* e) { throw ClassNotFoundException(e, "m"); }, "java/lang/ClassNotFoundException"},
    };
    for (const Case& c : cases) {
        // A new kit for each case, since an exception still pending from the previous one would be
        // kept and hide the next.
        Kit kit;
        kit.Run([&] { EXPECT_THROW(c.raise(kit.Env()), JNIException); });
        EXPECT_EQ(c.javaClass, kit.PendingClass());
        EXPECT_EQ(L"m", kit.PendingMessage());
    }
}

// When the class lookup fails, throwNew returns false and leaves the lookup's own error in place,
// so Java still sees an exception, though not the requested one.
TEST(JNIException, MissingExceptionClassLeavesTheVmErrorPending)
{
    Kit kit;
    kit.RemoveClass("java/io/IOException");
    kit.Run([&] { EXPECT_FALSE(throwNew(kit.Env(), "java/io/IOException", "m")); });
    EXPECT_EQ("java/lang/NoClassDefFoundError", kit.PendingClass());
}

// JNI allows very few calls while an exception is pending, so both ways of raising must check
// first and then leave the earlier exception alone.
TEST(JNIException, PendingExceptionIsKeptAndNoFurtherCallIsMade)
{
    Kit kit;
    kit.Run([&] {
        kit.Raise("java/io/IOException", L"first");
        EXPECT_FALSE(throwNew(kit.Env(), "java/lang/RuntimeException", "second"));
        // The object is constructed but not thrown, because the constructor alone does the
        // raising.
        JNIException(kit.Env(), kWin32Exception, "third", 5);
    });
    EXPECT_EQ(L"first", kit.PendingMessage());
    // One check comes from throwNew and one from the constructor; a class lookup or a throw would
    // show up as a further entry.
    EXPECT_EQ(std::vector<std::string>({"ExceptionCheck", "ExceptionCheck"}), kit.Journal());
}

TEST(JNIException, CodeCarryingFormUsesTheStringIntConstructor)
{
    Kit kit;
    kit.Run([&] { JNIException(kit.Env(), kWin32Exception, "Error encrypting data", 13); });
    ASSERT_EQ(kWin32Exception, kit.PendingClass());
    EXPECT_EQ(L"Error encrypting data", kit.PendingMessage());
    // The code arrives as the constructor's int argument, and the text above stays free of it.
    EXPECT_EQ(std::vector<jint>{13}, kit.Pending()->ints);
}

// The fallback appends the code as unsigned hexadecimal without padding: -2147024809 is 4294967296
// - 2147024809 = 2147942487, hence 0x80070057, while 0 gives 0x0.
TEST(JNIException, WithoutThatConstructorTheCodeGoesIntoTheText)
{
    struct Case {
        jint code;
        const wchar_t* text;
    };
    for (const Case& c : {Case{255, L"Error unencrypting data: 0xFF"}, Case{-2147024809, L"Error unencrypting data: 0x80070057"},
                          Case{0, L"Error unencrypting data: 0x0"}}) {
        Kit kit;
        // A failed constructor lookup leaves a NoSuchMethodError pending in JNI, so finding
        // Win32Exception pending below also shows that this error was cleared before raising.
        kit.GetClass(kWin32Exception).RemoveMethod("<init>", "(Ljava/lang/String;I)V");
        kit.Run([&] { JNIException(kit.Env(), kWin32Exception, "Error unencrypting data", c.code); });
        EXPECT_EQ(kWin32Exception, kit.PendingClass());
        EXPECT_EQ(c.text, kit.PendingMessage());
    }
}

// The C++ exception ends at the boundary: the native returns the given neutral value and the Java
// exception raised earlier remains for the caller.
TEST(NativeBoundary, JavaExceptionGivesTheNeutralValue)
{
    Kit kit;
    const jint r = kit.Run([&] {
        return JNI_BOUNDARY(kit.Env(), jint(0), [&]() -> jint { throw IllegalArgumentException(kit.Env(), "bad"); });
    });
    EXPECT_EQ(0, r);
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
}

// A C++ exception that raised nothing in Java is turned into a RuntimeException carrying its
// what() text, so that the neutral JNI_FALSE cannot pass for a real answer.
TEST(NativeBoundary, OtherExceptionsAreNotResultsButRuntimeExceptions)
{
    Kit kit;
    const jboolean r = kit.Run([&] {
        return JNI_BOUNDARY(kit.Env(), jboolean(JNI_FALSE), [&]() -> jboolean { throw std::runtime_error("disk on fire"); });
    });
    EXPECT_EQ(JNI_FALSE, r);
    EXPECT_EQ("java/lang/RuntimeException", kit.PendingClass());
    EXPECT_EQ(L"disk on fire", kit.PendingMessage());

    // Without this the first exception would be kept, and the check below would still read "disk
    // on fire".
    kit.ClearPending();
    // The form for natives without a result takes no neutral value, and a thrown int has no text,
    // so a fixed message is used.
    kit.Run([&] { JNI_BOUNDARY(kit.Env(), [&] { throw 42; }); });
    EXPECT_EQ(L"unknown exception", kit.PendingMessage());
}

// A carried HRESULT is returned unchanged, even the success code S_FALSE, which is 1; every other
// exception type tried here becomes E_FAIL.
TEST(NativeBoundary, HResultNativesReturnTheCarriedCodeOrFail)
{
    Kit kit;
    auto run = [&](std::function<jint()> body) { return kit.Run([&] { return JNI_HRESULT_BOUNDARY(kit.Env(), body); }); };
    EXPECT_EQ(0, run([] { return 0; }));
    EXPECT_EQ(1, run([]() -> jint { throw HResultException(S_FALSE); }));
    EXPECT_EQ(static_cast<jint>(STG_E_FILENOTFOUND), run([]() -> jint { throw HResultException(STG_E_FILENOTFOUND); }));
    EXPECT_EQ(static_cast<jint>(E_FAIL), run([&]() -> jint { throw IllegalArgumentException(kit.Env(), "x"); }));
    // The IllegalArgumentException is still pending after its case and must not reach the next
    // native call.
    kit.ClearPending();
    EXPECT_EQ(static_cast<jint>(E_FAIL), run([]() -> jint { throw std::runtime_error("x"); }));
}

// A Java int holds the low 32 bits of a handle, and widening it must extend the sign: -1 has to
// become all ones on 64-bit Windows to equal INVALID_HANDLE_VALUE. HKEY_CURRENT_USER also has bit
// 31 set, so zero extension would break it.
TEST(NativeBoundary, HandlesSurviveTheJavaIntRoundTrip)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE, ToHandle<HANDLE>(-1));
    EXPECT_EQ(HKEY_CURRENT_USER, ToHandle<HKEY>(FromHandle(HKEY_CURRENT_USER)));
    EXPECT_EQ(-1, FromHandle(::GetCurrentProcess()));
}

}  // namespace
