// The property bag over a java.util.Properties, against the kit's ordered Properties: what the
// metadata code reads and writes arrives in the Java object, in the Java object's order.
#include <gtest/gtest.h>

#include "FileStore.h"
#include "JniKit.h"
#include "PropertiesWrapper.h"

using namespace lumivale;
using jnikit::Kit;

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Follows a mix of reads, changes and removals through to the Java object, which must end up with
// the same entries in the order the kit keeps.
TEST(PropertiesWrapper, StringSlotsReadAndChangeTheJavaObject)
{
    Kit kit;
    jnikit::Object* object = kit.NewProperties({{L"b", L"1"}, {L"a", L"2"}, {L"gone", L"x"}});
    // The order b, a is deliberately not alphabetical, so a wrapper that sorted the names would
    // fail.
    Kit::PutNonString(object, L"count");
    jobject props = kit.Ref(object);
    kit.Run([&] {
        PropertiesWrapper bag(kit.Env(), props);
        EXPECT_EQ(L"1", *bag.GetProperty(L"b"));
        EXPECT_FALSE(bag.GetProperty(L"absent"));
        EXPECT_FALSE(bag.GetProperty(L"count")) << "a value that is no String reads as absent";
        EXPECT_FALSE(bag.HasProperty(L"count"));
        EXPECT_TRUE(bag.HasProperty(L"a"));
        // Overwriting keeps the entry's place, while a new name goes to the end: b stays first and
        // c comes last.
        bag.SetProperty(L"b", L"3");
        bag.SetProperty(L"c", L"new");
        bag.RemoveProperty(L"gone");
        // Removing a name that is not there does nothing and raises no exception.
        bag.RemoveProperty(L"never there");
        // The name count is still listed although its value reads as absent, so code that walks
        // the names must be ready for a property without a value.
        EXPECT_EQ((std::vector<std::wstring>{L"b", L"a", L"count", L"c"}), *bag.GetPropertyNames());
    });
    EXPECT_EQ((Entries{{L"b", L"3"}, {L"a", L"2"}, {L"count", L""}, {L"c", L"new"}}), object->properties);
    EXPECT_EQ(nullptr, kit.Pending());
}

TEST(PropertiesWrapper, DateTimesAreNotSupported)
{
    Kit kit;
    jobject props = kit.Ref(kit.NewProperties({{L"when", L"2004-07-15T09:30:00"}}));
    kit.Run([&] {
        PropertiesWrapper bag(kit.Env(), props);
        // The unary plus turns both lambdas into plain function pointers of one type, which the
        // braced list needs to deduce its element type.
        for (auto op : {+[](PropertiesWrapper& b) { b.GetDateTimeProperty(L"when"); },
                        +[](PropertiesWrapper& b) { b.SetDateTimeProperty(L"when", boost::posix_time::second_clock::universal_time()); }}) {
            try {
                op(bag);
                // Reached only if the call did not throw; it records the failure without throwing,
                // so the other operation is still tried.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The text names the source file and a line; the number itself is not compared, so
                // edits to that file do not break the test.
                EXPECT_NE(std::string::npos, std::string(e.what()).find("PropertiesWrapper.cpp, line "));
                EXPECT_NE(std::string::npos, std::string(e.what()).find(" - Not supported"));
            }
        }
    });
}

// The wrapper checks its object on construction, so a wrong one is refused before any property is
// touched.
TEST(PropertiesWrapper, RefusesNullAndObjectsWithoutThePropertiesMethods)
{
    {
        Kit kit;
        kit.Run([&] { EXPECT_THROW(PropertiesWrapper(kit.Env(), nullptr), IllegalArgumentException); });
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
        EXPECT_EQ(L"'properties' can't be null", kit.PendingMessage());
    }
    const std::pair<const char*, const char*> methods[] = {
        {"propertyNames", "()Ljava/util/Enumeration;"},
        {"getProperty", "(Ljava/lang/String;)Ljava/lang/String;"},
        {"setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
        {"size", "()I"},
        {"remove", "(Ljava/lang/Object;)Ljava/lang/Object;"},
    };
    // One method is removed per round while the other four remain, which shows that the
    // constructor looks up each of the five.
    for (const auto& m : methods) {
        // A removed method stays removed in its kit, so every round starts with a new one.
        Kit kit;
        kit.GetClass("java/util/Properties").RemoveMethod(m.first, m.second);
        jobject props = kit.Ref(kit.NewProperties());
        kit.Run([&] { EXPECT_THROW(PropertiesWrapper(kit.Env(), props), IllegalArgumentException) << m.first; });
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass()) << m.first;
        EXPECT_EQ(L"'properties' doesn't seem to be the right type", kit.PendingMessage()) << m.first;
    }
}

// The value is converted from the ANSI code page while the name is already wide. Bytes 0x80 and
// 0x8C become U+20AC and U+0152; merely widening each byte would get the 0xFC right but not these
// two.
TEST(PropertiesWrapper, AnsiValuesArriveAsTheirCharacters)
{
    // Under another code page the same bytes mean other characters, so the test stops here instead
    // of reporting a wrong conversion.
    ASSERT_EQ(1252u, ::GetACP()) << "the bytes below are code page 1252; the test environment sets it (LC_ALL in tools/wine-run.sh)";
    Kit kit;
    jnikit::Object* object = kit.NewProperties();
    jobject props = kit.Ref(object);
    kit.Run([&] {
        PropertiesWrapper bag(kit.Env(), props);
        bag.SetPropertyAnsi(L"Gr\u00f6\u00dfe", "Gr\xfcn \x80 \x8c");
        // An empty value is stored as an entry with empty text and does not remove the name.
        bag.SetPropertyAnsi(L"empty", "");
    });
    EXPECT_EQ((Entries{{L"Gr\u00f6\u00dfe", L"Gr\u00fcn \u20ac \u0152"}, {L"empty", L""}}), object->properties);
}

// An exception thrown by the Java method must come out as JNIException, with the Java exception
// itself left pending for the caller.
TEST(PropertiesWrapper, JavaExceptionInACallStopsWithJNIException)
{
    Kit kit;
    // Only setProperty is replaced and the rest is inherited, so the constructor's method checks
    // pass and the failure first appears in SetProperty.
    kit.DefineClass("test/RefusingProperties", "java/util/Properties")
        .Method("setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;",
                [](Kit& k, jnikit::Object*, const std::vector<jvalue>&) {
                    k.Raise("java/lang/UnsupportedOperationException", L"read-only");
                    return jnikit::Value();
                });
    kit.DefineClass("java/lang/UnsupportedOperationException", "java/lang/RuntimeException");
    jobject props = kit.Ref(kit.New("test/RefusingProperties"));
    kit.Run([&] {
        PropertiesWrapper bag(kit.Env(), props);
        EXPECT_THROW(bag.SetProperty(L"a", L"b"), JNIException);
    });
    EXPECT_EQ("java/lang/UnsupportedOperationException", kit.PendingClass());
}

// Many entries walked and copied: the wrapper deletes its local references as it goes (the kit
// fails a native that holds more than 16 at once).
TEST(PropertiesWrapper, ServesTheMetadataCodeOverManyEntries)
{
    Kit kit;
    Entries entries;
    // With 60 unrelated entries, one local reference kept per entry would soon pass the limit of
    // 16.
    for (int i = 0; i < 60; ++i)
        entries.emplace_back(L"Other " + std::to_wstring(i), L"v" + std::to_wstring(i));
    const std::wstring x = L"X1";
    // The first entry names the current extended version id, and the other keys end in that id.
    // Reading a version therefore means finding X1 first and then the keys with the suffix ".X1".
    const Entries tracked = {
        {L"Lumivale ExtendedVersionId", x},       {L"Lumivale MetadataVersion." + x, L"1.2"},
        {L"Lumivale DocumentId." + x, L"d"},      {L"Lumivale VersionId." + x, L"v"},
        {L"Lumivale SequenceNumber." + x, L"4"},  {L"Lumivale MasterDocumentId." + x, L"d"},
    };
    entries.insert(entries.end(), tracked.begin(), tracked.end());
    jnikit::Object* object = kit.NewProperties(entries);
    jobject props = kit.Ref(object);
    kit.Run([&] {
        PropertiesWrapper bag(kit.Env(), props);
        // The store takes its state from the bag, NewVersion works on the store, and Store then
        // writes the result back, so the Java object is examined only after that last call.
        FileStore store(bag);
        EXPECT_TRUE(store.IsTracked());
        EXPECT_EQ(4, store.GetSequenceNumber());
        store.NewVersion(L"v2", L"bob", {});
        store.Store(bag);
    });
    EXPECT_LE(kit.PeakLocalRefs(), 16);
    std::map<std::wstring, std::wstring> after(object->properties.begin(), object->properties.end());
    // The new id is generated during NewVersion, so the test has to read it back before it can
    // form the new keys.
    const std::wstring ext = after[L"Lumivale ExtendedVersionId"];
    EXPECT_NE(x, ext);
    // The sequence number goes from 4 to 5 under the new id. This also catches a missing id: the
    // lookup above would then give an empty string, which differs from X1 but leads to no such
    // key.
    EXPECT_EQ(L"5", after[L"Lumivale SequenceNumber." + ext]);
    EXPECT_EQ(L"v1", after[L"Other 1"]) << "other entries stay";
    // Uses count because operator[] would insert the key and could not tell an absent entry from
    // an empty one.
    EXPECT_EQ(0u, after.count(L"Lumivale VersionId." + x)) << "the old version's keys go";
}

}  // namespace
