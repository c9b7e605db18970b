// The scope objects against the kit: what they pin they release once, and what they hand to
// Win32 is terminated.
#include <gtest/gtest.h>

#include <cstring>

#include "JavaScopes.h"
#include "JniKit.h"

using namespace lumivale;
using jnikit::Kit;

namespace {

// The string has 5 + 1 + 5 = 11 characters with a NUL inside, as in a list of file names, so the
// length must come from Java and not from a search for the first NUL.
TEST(JavaStringChars, CopiesTheCharactersWithTwoTerminators)
{
    Kit kit;
    jstring s = kit.String(std::wstring(L"a.txt\0b.txt", 11));
    kit.Run([&] {
        JavaStringChars chars(kit.Env(), s);
        ASSERT_NE(nullptr, chars.get());
        EXPECT_EQ(11u, chars.length());
        // Compares 11 characters and the two terminators, 13 in all; a string comparison would
        // stop after "a.txt".
        EXPECT_EQ(0, std::memcmp(L"a.txt\0b.txt\0\0", chars.get(), 13 * sizeof(wchar_t)));
    });
    EXPECT_EQ(1, kit.CountCalls("ReleaseStringChars"));
}

TEST(JavaStringChars, NullStringGivesNullAndPinsNothing)
{
    Kit kit;
    kit.Run([&] {
        JavaStringChars chars(kit.Env(), nullptr);
        EXPECT_EQ(nullptr, chars.get());
        EXPECT_EQ(0u, chars.length());
    });
    // An empty journal means that no JNI call at all was made for the null string, so there is
    // nothing to release either.
    EXPECT_TRUE(kit.Journal().empty());
}

// The C++ exception reports the failure to native code while the VM's own OutOfMemoryError stays
// pending for Java.
TEST(JavaStringChars, PinningFailureThrowsOutOfMemoryWithTheErrorPending)
{
    Kit kit;
    jstring s = kit.String(L"x");
    kit.FailNext("GetStringChars");
    kit.Run([&] { EXPECT_THROW(JavaStringChars(kit.Env(), s), JavaOutOfMemoryException); });
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
}

// The destructor has to write the elements back during unwinding as well, so changes made before
// an exception still reach the Java array.
TEST(JavaArrayElements, ReleasesWithCopyBackAlsoWhenUnwinding)
{
    Kit kit;
    jintArray a = kit.IntArray({1, 2});
    kit.Run([&] {
        try {
            JavaIntArrayElements elements(kit.Env(), a);
            EXPECT_EQ(2, elements.length());
            elements.first("a") = 42;
            throw JNIException();
        } catch (const JNIException&) {
        }
    });
    EXPECT_EQ((std::vector<jint>{42, 2}), kit.Ints(a));
    // Mode 0 copies back and frees the buffer; JNI_ABORT would have dropped the 42, and JNI_COMMIT
    // would have kept the buffer.
    EXPECT_EQ(std::vector<jint>{0}, kit.ReleaseModes());
}

// Wrapping a null or empty array is allowed and gives length 0; only asking for the first element
// throws, with the given name put into the message.
TEST(JavaArrayElements, NullOrEmptyArrayHasNoFirstElement)
{
    Kit kit;
    jbyteArray empty = kit.ByteArray({});
    for (jbyteArray a : {jbyteArray(nullptr), empty}) {
        kit.Run([&] {
            JavaByteArrayElements elements(kit.Env(), a);
            EXPECT_EQ(0, elements.length());
            EXPECT_THROW(elements.first("buffer"), IllegalArgumentException);
        });
        EXPECT_EQ(L"'buffer' can't be null or empty", kit.PendingMessage());
        // Clears the exception of the null array, so the empty one is judged by its own.
        kit.ClearPending();
    }
}

TEST(JavaArrayElements, PinningFailureThrowsOutOfMemory)
{
    Kit kit;
    // The array has an element, so there is something to pin and the injected failure is reached.
    jbyteArray a = kit.ByteArray({1});
    kit.FailNext("GetByteArrayElements");
    kit.Run([&] { EXPECT_THROW(JavaByteArrayElements(kit.Env(), a), JavaOutOfMemoryException); });
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
}

// The arrays are made shorter than the data offered to them, and the missing field comes last
// because its error stays pending and bars further JNI access.
TEST(JavaObjectFields, TypedAccessByNameAndMissingField)
{
    Kit kit;
    kit.DefineClass("test/Fields").Field("count", "I").Field("bytes", "[B").Field("chars", "[C").StaticField("LIMIT", "J");
    jnikit::Object* o = kit.New("test/Fields");
    o->SetObject("bytes", kit.NewArray('B', "\1\2\3", 3));
    const jchar two[2] = {'x', 'y'};
    o->SetObject("chars", kit.NewArray('C', two, 2));
    // The value needs 41 bits, so a read through a 32-bit type would return 0 instead.
    o->cls->SetStatic<jlong>("LIMIT", 1LL << 40);
    jobject ref = kit.Ref(o);
    kit.Run([&] {
        JavaObjectFields fields(kit.Env(), ref);
        fields.Set<jint>("count", 7);
        EXPECT_EQ(7, fields.Get<jint>("count"));
        EXPECT_EQ(1LL << 40, fields.GetStatic<jlong>("LIMIT"));
        // Copies stop at the end of the Java array, whatever the count.
        fields.setByteArrayField("bytes", "\x09\x08\x07\x06\x05", 5);
        // The count of 6 exceeds the literal, which has 4 characters with its NUL, but the Java
        // array has room for 2, so only "ab" is read and copied.
        fields.setCharArrayField("chars", L"abc", 6);
        EXPECT_THROW(fields.Get<jint>("missing"), JNIException);
    });
    EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
    EXPECT_EQ((std::vector<jbyte>{9, 8, 7}), Kit::Bytes(o->GetObject("bytes")));
    EXPECT_EQ(L"ab", Kit::Chars(o->GetObject("chars")));
}

// The third argument serves as the name in the message, so a Java caller learns which parameter
// was null.
TEST(JavaObjectFields, NullObjectRaisesIllegalArgumentNamingTheArgument)
{
    Kit kit;
    kit.Run([&] { EXPECT_THROW(JavaObjectFields(kit.Env(), nullptr, "guid"), IllegalArgumentException); });
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
    EXPECT_EQ(L"'guid' can't be null", kit.PendingMessage());
}

// Covers the order of the walk, the release of each element's reference and the refusal of objects
// that are no enumeration.
TEST(JavaEnumeration, WalksInOrderAndChecksItsObject)
{
    Kit kit;
    jnikit::Object* e = kit.New("jnikit/OrderedEnumeration");
    for (const wchar_t* s : {L"one", L"two", L"three"})
        e->items.push_back(kit.NewString(s));
    jobject ref = kit.Ref(e);
    std::wstring seen;
    kit.Run([&] {
        JavaEnumeration en(kit.Env(), ref);
        // The object returned by nextElement is a temporary that lives until its text has been
        // appended, so its local reference is gone before the next element is fetched. That keeps
        // the peak at 2 or less however long the enumeration is.
        while (en.hasMoreElements())
            seen += kit.Text(en.nextElement().get()) + L";";
    });
    EXPECT_EQ(L"one;two;three;", seen);
    EXPECT_LE(kit.PeakLocalRefs(), 2) << "each element's reference goes before the next";

    struct Case {
        jobject object;
        const wchar_t* message;
    };
    // The String is a valid object without the enumeration's methods, so it passes the null check
    // and fails at the method lookup.
    for (const Case& c : {Case{nullptr, L"'enumeration' can't be null"},
                          Case{kit.String(L"not an enumeration"), L"'enumeration' doesn't seem to be the right type"}}) {
        // Cleared at the start of each round, since the null case leaves its exception pending.
        kit.ClearPending();
        kit.Run([&] { EXPECT_THROW(JavaEnumeration(kit.Env(), c.object), IllegalArgumentException); });
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
        EXPECT_EQ(c.message, kit.PendingMessage());
    }
}

}  // namespace
