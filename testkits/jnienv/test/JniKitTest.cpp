// The kit must turn the faults a lenient VM forgives into failures; these tests show it does, so
// that a native passing under the kit has not merely been let off.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "JniKit.h"

using jnikit::Kit;
using jnikit::Value;

namespace {

// These tests play the part of native code: they build a fresh Kit, take its JNIEnv and make JNI
// calls, mostly in a lambda passed to kit.Run. Where the kit must object, EXPECT_NONFATAL_FAILURE
// wraps the call and passes only if exactly one nonfatal googletest failure appears, containing
// the given text. One mistake must therefore yield one report, and control must come back
// afterwards. Correct use is checked by running it unwrapped, so that an unwanted report fails the
// test.
bool IsNoAccess(const void* address)
{
    MEMORY_BASIC_INFORMATION mbi{};
    // VirtualQuery reads the page's attributes without touching the address itself. The comparison
    // is exact, so a protection combined with a modifier such as PAGE_GUARD does not count.
    return ::VirtualQuery(address, &mbi, sizeof mbi) == sizeof mbi && mbi.Protect == PAGE_NOACCESS;
}

TEST(JniKit, StringCharactersEndAtAGuardPageWithoutTerminator)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jstring s = kit.String(L"abc");
    kit.Run([&] {
        const jchar* chars = env->GetStringChars(s, nullptr);
        ASSERT_NE(nullptr, chars);
        EXPECT_EQ(L'a', chars[0]);
        EXPECT_EQ(L'c', chars[2]);
        // The characters take indexes 0 to 2, so index 3 must already lie in the inaccessible
        // page. That holds only if the kit places the text flush against the page's start.
        EXPECT_TRUE(IsNoAccess(chars + 3)) << "the character after the last must not be readable";
        env->ReleaseStringChars(s, chars);
    });
}

TEST(JniKit, PinnedArrayMustBeReleasedOnceBeforeTheNativeReturns)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jbyteArray a = kit.ByteArray({1, 2, 3});
    EXPECT_NONFATAL_FAILURE(kit.Run([&] { env->GetByteArrayElements(a, nullptr); }), "without a matching Release");

    // The array is still the one left pinned by the Run above. That old pin must not be reported
    // again here, since a second failure would break the count of one.
    EXPECT_NONFATAL_FAILURE(kit.Run([&] {
        jbyte* p = env->GetByteArrayElements(a, nullptr);
        env->ReleaseByteArrayElements(a, p, 0);
        env->ReleaseByteArrayElements(a, p, 0);
    }),
                            "released twice");
}

TEST(JniKit, ReleaseModesDecideWhatReachesTheArray)
{
    struct Case {
        jint mode;
        jbyte expected;
        bool stillPinned;
    };
    // The array holds 1 and the native writes 9. Mode 0 copies back and unpins, giving 9;
    // JNI_COMMIT copies back but keeps the pin, also 9; JNI_ABORT unpins without copying, leaving
    // 1.
    for (const Case& c : {Case{0, 9, false}, Case{JNI_COMMIT, 9, true}, Case{JNI_ABORT, 1, false}}) {
        Kit kit;
        JNIEnv* env = kit.Env();
        jbyteArray a = kit.ByteArray({1});
        kit.Run([&] {
            jbyte* p = env->GetByteArrayElements(a, nullptr);
            p[0] = 9;
            env->ReleaseByteArrayElements(a, p, c.mode);
            EXPECT_EQ(c.expected, kit.Bytes(a)[0]) << "mode " << c.mode;
            // A commit does not end the pin, so without this second call Run would report a
            // missing release. JNI_ABORT will do because the 9 has already been copied.
            if (c.stillPinned)
                env->ReleaseByteArrayElements(a, p, JNI_ABORT);
        });
        // The commit case releases twice, so the mode under test is the first one recorded, not
        // the last.
        EXPECT_EQ(c.mode, kit.ReleaseModes().front());
    }
}

TEST(JniKit, WritesOutsidePinnedElementsAreReported)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jintArray a = kit.IntArray({5, 6});
    EXPECT_NONFATAL_FAILURE(kit.Run([&] {
        jint* p = env->GetIntArrayElements(a, nullptr);
        // This lands four bytes before the first element. The memory there must be writable, or
        // the test would end in an access violation instead of a report.
        p[-1] = 7;
        env->ReleaseIntArrayElements(a, p, 0);
    }),
                            "wrote outside");
}

TEST(JniKit, CallsWithAnExceptionPendingFailButCleanupIsAllowed)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jstring s = kit.String(L"x");
    kit.Run([&] {
        const jchar* chars = env->GetStringChars(s, nullptr);
        kit.Raise("java/lang/IllegalArgumentException", L"bad");
        EXPECT_NONFATAL_FAILURE(env->FindClass("java/lang/String"), "FindClass called while java/lang/IllegalArgumentException is pending");
        // The refused FindClass must leave the original exception in place.
        EXPECT_TRUE(env->ExceptionCheck());
        env->ReleaseStringChars(s, chars);
        env->DeleteLocalRef(nullptr);
        env->ExceptionClear();
        EXPECT_FALSE(env->ExceptionCheck());
    });
}

TEST(JniKit, TooManyLiveLocalReferencesFailUnlessDeletedInTheLoop)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    EXPECT_NONFATAL_FAILURE(kit.Run([&] {
        // 17 is one past the limit of 16, so the limit is crossed once and gives the single
        // failure expected.
        for (int i = 0; i < 17; ++i)
            env->NewStringUTF("leak");
    }),
                            "more than 16 local references");
    kit.Run([&] {
        for (int i = 0; i < 100; ++i)
            env->DeleteLocalRef(env->NewStringUTF("tidy"));
    });
    // The earlier Run on this kit went past 16, so a peak of 1 also shows that the count starts
    // anew with each Run.
    EXPECT_EQ(1, kit.PeakLocalRefs());
}

TEST(JniKit, LookupsMatchNamesSignaturesAndTypeLetters)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    kit.DefineClass("test/Holder").Field("flag", "Z").Field("count", "I");
    jobject holder = kit.Ref(kit.New("test/Holder"));
    kit.Run([&] {
        jclass cls = env->GetObjectClass(holder);
        // The field exists, but as Z. A match on the name alone would wrongly succeed.
        EXPECT_EQ(nullptr, env->GetFieldID(cls, "flag", "I"));
        EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
        EXPECT_EQ(L"flag", kit.PendingMessage());
        // The next lookup would itself be reported if the exception were still pending.
        env->ExceptionClear();
        jfieldID flag = env->GetFieldID(cls, "flag", "Z");
        ASSERT_NE(nullptr, flag);
        // The ID is valid and only the accessor is wrong. The report must not raise a Java
        // exception, because GetMethodID follows without a clear.
        EXPECT_NONFATAL_FAILURE(env->GetIntField(holder, flag), "of type Z");
        EXPECT_EQ(nullptr, env->GetMethodID(cls, "missing", "()V"));
        EXPECT_EQ("java/lang/NoSuchMethodError", kit.PendingClass());
        env->ExceptionClear();
    });
}

TEST(JniKit, InjectedFailuresReturnNullWithTheVmErrorPending)
{
    struct Case {
        const char* slot;
        const char* error;
    };
    for (const Case& c : {Case{"GetStringChars", "java/lang/OutOfMemoryError"}, Case{"FindClass", "java/lang/NoClassDefFoundError"},
                          Case{"NewByteArray", "java/lang/OutOfMemoryError"}}) {
        Kit kit;
        JNIEnv* env = kit.Env();
        jstring s = kit.String(L"x");
        // The 1 is the number of calls let through first: call one succeeds, call two fails, call
        // three succeeds again.
        kit.FailNext(c.slot, 1);
        // Returning const void* lets one lambda serve three result types. The characters are
        // released at once so that no pin outlives the call.
        auto call = [&]() -> const void* {
            if (std::string(c.slot) == "GetStringChars") {
                const jchar* p = env->GetStringChars(s, nullptr);
                if (p)
                    env->ReleaseStringChars(s, p);
                return p;
            }
            if (std::string(c.slot) == "FindClass")
                return env->FindClass("java/lang/String");
            // Any slot name not tested above ends up here, so a new row in the table needs its own
            // branch.
            return env->NewByteArray(4);
        };
        kit.Run([&] {
            EXPECT_NE(nullptr, call()) << c.slot << ": the first call is not the one chosen";
            EXPECT_EQ(nullptr, call()) << c.slot;
            EXPECT_EQ(c.error, kit.PendingClass()) << c.slot;
            env->ExceptionClear();
            EXPECT_NE(nullptr, call()) << c.slot << ": only one call fails";
        });
    }
}

TEST(JniKit, PropertiesEnumerateInInsertionOrder)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jobject props = kit.Ref(kit.NewProperties({{L"b", L"1"}, {L"a", L"2"}}));
    kit.Run([&] {
        jclass cls = env->GetObjectClass(props);
        jmethodID set = env->GetMethodID(cls, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;");
        jmethodID names = env->GetMethodID(cls, "propertyNames", "()Ljava/util/Enumeration;");
        jmethodID remove = env->GetMethodID(cls, "remove", "(Ljava/lang/Object;)Ljava/lang/Object;");
        // Setting an existing key returns the old value, 1, and must keep the key's place ahead of
        // "a".
        jobject previous = env->CallObjectMethod(props, set, env->NewStringUTF("b"), env->NewStringUTF("3"));
        EXPECT_EQ(L"1", kit.Text(previous));
        env->CallObjectMethod(props, set, env->NewStringUTF("c"), env->NewStringUTF("4"));
        env->CallObjectMethod(props, remove, env->NewStringUTF("a"));

        jobject e = env->CallObjectMethod(props, names);
        jclass ecls = env->GetObjectClass(e);
        jmethodID more = env->GetMethodID(ecls, "hasMoreElements", "()Z");
        jmethodID next = env->GetMethodID(ecls, "nextElement", "()Ljava/lang/Object;");
        std::wstring order;
        while (env->CallBooleanMethod(e, more)) {
            jobject name = env->CallObjectMethod(e, next);
            order += kit.Text(name);
            env->DeleteLocalRef(name);
        }
        // From b, a the steps append c and remove a, which leaves b, c.
        EXPECT_EQ(L"bc", order);
    });
    EXPECT_EQ(L"3", kit.Deref(props)->properties[0].second);
}

TEST(JniKit, PropertiesValueThatIsNoStringIsListedButReadsAsNull)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    jnikit::Object* object = kit.NewProperties({{L"a", L"1"}});
    Kit::PutNonString(object, L"n");
    jobject props = kit.Ref(object);
    kit.Run([&] {
        jclass cls = env->GetObjectClass(props);
        jmethodID get = env->GetMethodID(cls, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
        jmethodID set = env->GetMethodID(cls, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;");
        jmethodID size = env->GetMethodID(cls, "size", "()I");
        // The entry without a string value still counts towards the size, although getProperty
        // gives null for it.
        EXPECT_EQ(2, env->CallIntMethod(props, size));
        EXPECT_EQ(nullptr, env->CallObjectMethod(props, get, env->NewStringUTF("n")));
        env->CallObjectMethod(props, set, env->NewStringUTF("n"), env->NewStringUTF("now text"));
        EXPECT_EQ(L"now text", kit.Text(env->CallObjectMethod(props, get, env->NewStringUTF("n"))));
    });
    // Storing text under "n" must also take the key off the non-string list, or later reads would
    // still give null.
    EXPECT_TRUE(object->nonStringKeys.empty());
}

TEST(JniKit, NarrowStringsMustBeModifiedUtf8)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    kit.Run([&] {
        // The bytes C3 A9 decode to U+00E9: 3 shifted left by 6 is C0, plus 29 is E9.
        EXPECT_EQ(L"\u00e9", kit.Text(env->NewStringUTF("\xc3\xa9")));
        // E9 announces a three-byte sequence, but "t" is not a continuation byte.
        EXPECT_NONFATAL_FAILURE(env->NewStringUTF("\xe9t\xe9"), "not modified UTF-8");
    });
}

#ifdef _WIN64
// On 32-bit Windows an unimplemented slot stops the program instead (see TrapSlot).
TEST(JniKit, UnimplementedSlotFailsNamingIt)
{
    Kit kit;
    JNIEnv* env = kit.Env();
    // This call is made outside Run, so the report has to come from the slot itself.
    EXPECT_NONFATAL_FAILURE(env->MonitorEnter(kit.Self()), "JNIEnv slot MonitorEnter");
}
#endif

}  // namespace
