// The compound-document natives as the Java application meets them, on documents made at test
// time: what the Java Properties receive, what the file holds afterwards, and the HRESULTs.
#include <functional>
#include <map>
#include <string>

#include "JniKit.h"
#include "PropertySetFixtures.h"
#include "TestSupport.h"
#include "Win32Dll.h"

using fixtures::Stored;
using jnikit::Kit;

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Each macro names one native together with its return type and Java parameters. The jboolean of
// GET_USER switches on the check for stragglers, which may rewrite the metadata during a read.
#define GET_USER NATIVE(getCompoundDocumentUserProperties, jint, jstring, jobject, jboolean)
#define GET_SUMMARY NATIVE(getCompoundDocumentSummaryProperties, jint, jstring, jobject)
#define SET_USER NATIVE(setCompoundDocumentUserProperties, jint, jstring, jobject)
#define COPY_SUMMARY NATIVE(copySummaryPropertiesToUserProperties, jint, jstring, jobject)
#define IS_STORAGE NATIVE(StgIsStorageFile, jint, jstring)

// The natives return this code when the failure lies on the Java side, such as a null argument or
// a pending exception. Errors of the storage come back as their own HRESULT, and several tests
// check that the two aren't mixed up.
const jint Fail = static_cast<jint>(E_FAIL);

// Entries keeps the order in which the Java object received its values. Tests that don't depend on
// the order compare maps.
std::map<std::wstring, std::wstring> AsMap(const Entries& entries) { return {entries.begin(), entries.end()}; }

// A document with a summary set: last author, last save time and a page count.
class PropertyNatives : public ::testing::Test {
protected:
    // Later tests rely on these values. "Bert" and 2006-03-04T05:06:07 are what a straggler stamp
    // copies into the user properties, and the page count is the number that must not reach Java.
    // No user-defined set is written here, so each test starts without one.
    void SetUp() override
    {
        fixtures::MakeDocument(doc);
        // Properties of the summary set are identified by their PIDSI number, which is why their
        // names are empty.
        fixtures::WriteSet(doc, FMTID_SummaryInformation, fixtures::Ansi,
                           {fixtures::Text(L"", "Quarterly report", PIDSI_TITLE), fixtures::Text(L"", "Anna", PIDSI_AUTHOR),
                            fixtures::Text(L"", "Bert", PIDSI_LASTAUTHOR),
                            fixtures::Time(L"", 2006, 3, 4, 5, 6, 7, PIDSI_LASTSAVE_DTM),
                            fixtures::Int(L"", 7, PIDSI_PAGECOUNT)});
    }
    // Reads the set from the file through the fixtures and not through the native, so a writer
    // isn't checked with its own reader.
    fixtures::SetContents User() const { return fixtures::ReadSet(doc, FMTID_UserDefinedProperties); }

    // One Kit serves a whole test, so an exception stays pending until ClearPending is called.
    Kit kit;
    // The folder has to be declared before doc, whose initializer uses it; members are initialized
    // in the order of declaration.
    testsupport::TempFolder dir;
    const std::wstring doc = dir / L"report.doc";
};

TEST_F(PropertyNatives, NullFileNameIsRefusedByEveryNative)
{
    // The properties object is valid in each call, so only the null file name can cause the
    // refusal. GET_USER appears twice because reading with the check must refuse it as well.
    const std::function<jint()> calls[] = {
        [&] { return kit.Call(GET_USER, jstring(nullptr), kit.Ref(kit.NewProperties()), jboolean(JNI_FALSE)); },
        [&] { return kit.Call(GET_USER, jstring(nullptr), kit.Ref(kit.NewProperties()), jboolean(JNI_TRUE)); },
        [&] { return kit.Call(GET_SUMMARY, jstring(nullptr), kit.Ref(kit.NewProperties())); },
        [&] { return kit.Call(SET_USER, jstring(nullptr), kit.Ref(kit.NewProperties())); },
        [&] { return kit.Call(COPY_SUMMARY, jstring(nullptr), kit.Ref(kit.NewProperties())); },
        [&] { return kit.Call(IS_STORAGE, jstring(nullptr)); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(Fail, call());
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
        EXPECT_EQ(L"'fileName' can't be null", kit.PendingMessage());
        // Without this, the next call would start with the previous exception and its check could
        // pass on the old one.
        kit.ClearPending();
    }
}

TEST_F(PropertyNatives, NullPropertiesObjectIsRefused)
{
    EXPECT_EQ(Fail, kit.Call(GET_USER, kit.String(doc), jobject(nullptr), jboolean(JNI_FALSE)));
    EXPECT_EQ(L"'properties' can't be null", kit.PendingMessage());
    kit.ClearPending();
    EXPECT_EQ(Fail, kit.Call(SET_USER, kit.String(doc), jobject(nullptr)));
    EXPECT_EQ(L"'properties' can't be null", kit.PendingMessage());
    // The document began without a user set, so finding none shows that the refused write didn't
    // even create an empty one.
    EXPECT_FALSE(User().exists) << "nothing was written";
}

// Strings and dates arrive as text in the set's own names, whatever the set's code page; numbers
// and yes/no values do not arrive.
TEST_F(PropertyNatives, UserStringsAndDatesArriveNumbersAndBooleansDoNot)
{
    for (auto kind : {fixtures::Ansi, fixtures::Unicode}) {
        // The same values go through an ANSI and a Unicode set. The o-umlaut and the sharp s, in a
        // name and in a value, would come out garbled if the set's code page were ignored.
        fixtures::WriteSet(doc, FMTID_UserDefinedProperties, kind,
                           {fixtures::Text(L"Client", "Lumen"), fixtures::Time(L"Due", 2004, 7, 15, 9, 30, 0),
                            fixtures::Int(L"Pages", 12), fixtures::Bool(L"Draft", true),
                            fixtures::Text(L"Gr\u00f6\u00dfe", "gro\xdf")});
        // An entry that is already there must stay, since the native adds to the Java object and
        // doesn't replace its contents.
        jnikit::Object* props = kit.NewProperties({{L"Kept", L"as it was"}});
        EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_FALSE)));
        EXPECT_EQ((Entries{{L"Kept", L"as it was"},
                           {L"Client", L"Lumen"},
                           {L"Due", L"2004-07-15T09:30:00"},
                           {L"Gr\u00f6\u00dfe", L"gro\u00df"}}),
                  props->properties)
            << "set kind " << kind;
        EXPECT_EQ(nullptr, kit.Pending());
    }
}

// An absent set and one without properties give the same answer. S_FALSE is a success code, so the
// caller can tell "nothing there" from a failure, and no Java exception is raised.
TEST_F(PropertyNatives, MissingOrEmptyUserSetGivesSFalseAndChangesNothing)
{
    const Entries before = {{L"Kept", L"1"}};
    jnikit::Object* props = kit.NewProperties(before);
    EXPECT_EQ(S_FALSE, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_FALSE)));
    EXPECT_EQ(S_FALSE, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_TRUE)));
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Unicode, {});
    EXPECT_EQ(S_FALSE, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_FALSE)));
    EXPECT_EQ(before, props->properties);
    EXPECT_EQ(nullptr, kit.Pending());
}

TEST_F(PropertyNatives, UnreadableFilesGiveTheStorageError)
{
    jobject props = kit.Ref(kit.NewProperties());
    EXPECT_EQ(STG_E_FILENOTFOUND, kit.Call(GET_USER, kit.String(dir / L"absent.doc"), props, jboolean(JNI_FALSE)));
    EXPECT_EQ(STG_E_FILENOTFOUND, kit.Call(GET_SUMMARY, kit.String(dir / L"absent.doc"), props));
    EXPECT_EQ(STG_E_FILENOTFOUND, kit.Call(SET_USER, kit.String(dir / L"absent.doc"), props));
    // This file exists but isn't a compound document, so it gets past the "not found" error and
    // fails when the storage is opened.
    const std::wstring text = dir / L"notes.doc";
    ASSERT_TRUE(testsupport::WriteBytes(text, "A text file with a document's name.\r\n"));
    const jint hr = kit.Call(GET_USER, kit.String(text), props, jboolean(JNI_TRUE));
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_NE(Fail, hr) << "the storage's own error";
    EXPECT_EQ(nullptr, kit.Pending());
}

TEST_F(PropertyNatives, SummaryArrivesUnderTheSummaryNames)
{
    jnikit::Object* props = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_SUMMARY, kit.String(doc), kit.Ref(props)));
    // Summary properties have no names of their own, so the PIDSI constants serve as keys in the
    // Java object.
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"PIDSI_TITLE", L"Quarterly report"},
                                                    {L"PIDSI_AUTHOR", L"Anna"},
                                                    {L"PIDSI_LASTAUTHOR", L"Bert"},
                                                    {L"PIDSI_LASTSAVE_DTM", L"2006-03-04T05:06:07"}}),
              AsMap(props->properties))
        << "the page count is a number and does not arrive";
}

// The class replaces setProperty with one that raises an exception. The native has to stop, return
// E_FAIL and leave that exception pending for the Java caller.
TEST_F(PropertyNatives, JavaExceptionWhileFillingGivesEFail)
{
    kit.DefineClass("java/lang/UnsupportedOperationException", "java/lang/RuntimeException");
    kit.DefineClass("test/ReadOnlyProperties", "java/util/Properties")
        .Method("setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;",
                [](Kit& k, jnikit::Object*, const std::vector<jvalue>&) {
                    k.Raise("java/lang/UnsupportedOperationException", L"read-only");
                    return jnikit::Value();
                });
    EXPECT_EQ(Fail, kit.Call(GET_SUMMARY, kit.String(doc), kit.Ref(kit.New("test/ReadOnlyProperties"))));
    EXPECT_EQ("java/lang/UnsupportedOperationException", kit.PendingClass());
}

TEST_F(PropertyNatives, WriteSetsStringsAndDeletesMarkedNames)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi,
                       {fixtures::Text(L"Client", "Lumen"), fixtures::Text(L"Obsolete", "old"),
                        fixtures::Int(L"Pages", 12)});
    // Covers one value to overwrite, one marked name that is in the file, one that isn't, and a
    // new name. A marked name that the file doesn't have is no error.
    jnikit::Object* props = kit.NewProperties(
        {{L"Client", L"Lumen Ltd"}, {L"Obsolete", L"##DEL##"}, {L"Never there", L"##DEL##"}, {L"Status", L"final"}});
    // Java's Properties can hold values that aren't strings; this entry has to stay in the object
    // and out of the file.
    Kit::PutNonString(props, L"Count");
    EXPECT_EQ(S_OK, kit.Call(SET_USER, kit.String(doc), kit.Ref(props)));
    EXPECT_EQ(nullptr, kit.Pending());
    EXPECT_EQ((Entries{{L"Client", L"Lumen Ltd"}, {L"Status", L"final"}, {L"Count", L""}}), props->properties)
        << "marked names leave the Java object, present in the file or not";
    // Pages is missing from the Java object, yet it stays in the file with its number type: a
    // write changes the names it is given and leaves the others alone.
    EXPECT_EQ((std::map<std::wstring, Stored>{{L"Client", {VT_LPSTR, L"Lumen Ltd"}},
                                              {L"Status", {VT_LPSTR, L"final"}},
                                              {L"Pages", {VT_I4, L"12"}}}),
              User().properties)
        << "a value that is no String is not written";
}

// The write adds only Status, yet the code page of the whole set changes to the system's ANSI one.
// The older values must come through with their types, the date still a FILETIME and the flag
// still a BOOL, and not as text.
TEST_F(PropertyNatives, WriteIntoAUnicodeSetRewritesItAsAnsiFirst)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Unicode,
                       {fixtures::Text(L"Client", "Lumen"), fixtures::Time(L"Due", 2004, 7, 15, 9, 30, 0),
                        fixtures::Int(L"Pages", 12), fixtures::Bool(L"Draft", true)});
    EXPECT_EQ(S_OK, kit.Call(SET_USER, kit.String(doc), kit.Ref(kit.NewProperties({{L"Status", L"final"}}))));
    const fixtures::SetContents after = User();
    EXPECT_EQ(::GetACP(), after.codePage);
    EXPECT_EQ((std::map<std::wstring, Stored>{{L"Client", {VT_LPSTR, L"Lumen"}},
                                              {L"Due", {VT_FILETIME, L"2004-07-15T09:30:00"}},
                                              {L"Pages", {VT_I4, L"12"}},
                                              {L"Draft", {VT_BOOL, L"true"}},
                                              {L"Status", {VT_LPSTR, L"final"}}}),
              after.properties);
}

// The file has no tracking values before the write and has them afterwards. That change makes the
// native copy the last save time and the last author from the summary set into the user set.
TEST_F(PropertyNatives, DocumentThatBecomesTrackedGetsTheStragglerStamp)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, {fixtures::Text(L"Client", "Lumen")});
    EXPECT_EQ(S_OK, kit.Call(SET_USER, kit.String(doc), kit.Ref(kit.NewProperties(fixtures::TrackedValues(L"X1")))));
    const fixtures::SetContents after = User();
    EXPECT_EQ((Stored{VT_FILETIME, L"2006-03-04T05:06:07"}), after.properties.at(L"vantor_save"));
    EXPECT_EQ((Stored{VT_LPSTR, L"Bert"}), after.properties.at(L"Lumivale LastSavedBy"));
    EXPECT_EQ((Stored{VT_LPSTR, L"version-X1"}), after.properties.at(L"Lumivale VersionId.X1"));
}

// The stamp belongs to the change from untracked to tracked. A document that moves from X1 to X2
// was tracked before, and one that gets just a Status still isn't, so neither receives the marker.
TEST_F(PropertyNatives, NoStampWhenAlreadyTrackedOrStillUntracked)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi,
                       fixtures::AsTextProperties(fixtures::TrackedValues(L"X1")));
    const Entries nextVersion = fixtures::TrackedValues(L"X2");
    EXPECT_EQ(S_OK, kit.Call(SET_USER, kit.String(doc), kit.Ref(kit.NewProperties(nextVersion))));
    EXPECT_EQ(0u, User().properties.count(L"vantor_save")) << "already tracked";

    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, {fixtures::Text(L"Client", "Lumen")});
    EXPECT_EQ(S_OK, kit.Call(SET_USER, kit.String(doc), kit.Ref(kit.NewProperties({{L"Status", L"draft"}}))));
    EXPECT_EQ(0u, User().properties.count(L"vantor_save")) << "the new values are not tracked";
}

TEST_F(PropertyNatives, WritersFailWhileAnotherWriterHasTheFile)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, {fixtures::Text(L"Client", "Lumen")});
    lumivale::ComPtr<IStorage> other;
    // The second writer keeps the file open for writing and denies that to others, while the
    // single-writer mode still lets readers in.
    ASSERT_EQ(S_OK, ::StgOpenStorage(doc.c_str(), nullptr, STGM_DIRECT_SWMR | STGM_SHARE_DENY_WRITE | STGM_READWRITE,
                                     nullptr, 0, other.Put()));
    const jint set = kit.Call(SET_USER, kit.String(doc), kit.Ref(kit.NewProperties({{L"Client", L"changed"}})));
    EXPECT_TRUE(FAILED(set)) << std::hex << set;
    EXPECT_NE(Fail, set) << "the storage's sharing error";
    // A copy that got through would create the user property Author, whose absence is checked at
    // the end.
    const jint copy = kit.Call(COPY_SUMMARY, kit.String(doc), kit.Ref(kit.NewProperties({{L"PIDSI_AUTHOR", L"Author"}})));
    EXPECT_TRUE(FAILED(copy)) << std::hex << copy;
    jnikit::Object* read = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(read), jboolean(JNI_FALSE))) << "readers share it";
    EXPECT_EQ((Entries{{L"Client", L"Lumen"}}), read->properties);
    // The other writer must let go before the fixtures look into the file for traces of the two
    // failed calls.
    other.Reset();
    EXPECT_EQ((Stored{VT_LPSTR, L"Lumen"}), User().properties.at(L"Client"));
    EXPECT_EQ(0u, User().properties.count(L"Author"));
}

// The keys of the mapping are summary names, and the values are the names to use in the user set.
// Types are kept, so the save date is stored as a FILETIME and not as text.
TEST_F(PropertyNatives, SummaryValuesAreCopiedUnderTheMappedNames)
{
    jnikit::Object* mapping = kit.NewProperties(
        {{L"PIDSI_AUTHOR", L"Original author"}, {L"PIDSI_LASTSAVE_DTM", L"Saved"}, {L"NO_SUCH_NAME", L"Nothing"}});
    // The title has a value, but its mapping isn't a string, so the entry is skipped and no
    // property appears for it.
    Kit::PutNonString(mapping, L"PIDSI_TITLE");
    EXPECT_EQ(S_OK, kit.Call(COPY_SUMMARY, kit.String(doc), kit.Ref(mapping)));
    EXPECT_EQ(nullptr, kit.Pending());
    // A summary name the native doesn't know still creates its target, as an empty property. The
    // read below shows that such a property doesn't arrive in Java.
    EXPECT_EQ((std::map<std::wstring, Stored>{{L"Original author", {VT_LPSTR, L"Anna"}},
                                              {L"Saved", {VT_FILETIME, L"2006-03-04T05:06:07"}},
                                              {L"Nothing", {VT_EMPTY, L""}}}),
              User().properties);
    jnikit::Object* read = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(read), jboolean(JNI_FALSE)));
    EXPECT_EQ((Entries{{L"Original author", L"Anna"}, {L"Saved", L"2006-03-04T05:06:07"}}), read->properties);
}

TEST_F(PropertyNatives, CopyFromADocumentWithoutSummaryGivesSFalse)
{
    const std::wstring bare = dir / L"bare.doc";
    // MakeDocument alone writes no summary set, unlike SetUp, so there is nothing to copy from.
    fixtures::MakeDocument(bare);
    EXPECT_EQ(S_FALSE, kit.Call(COPY_SUMMARY, kit.String(bare), kit.Ref(kit.NewProperties({{L"PIDSI_AUTHOR", L"A"}}))));
}

// A tracked document whose last save time no longer matches its marker was saved by something
// that does not keep the metadata: reading with the check restamps the file itself.
TEST_F(PropertyNatives, CheckedReadRestampsAStragglerInTheFile)
{
    std::vector<fixtures::Property> values = fixtures::AsTextProperties(fixtures::TrackedValues(L"X1"));
    // The marker says 2005 while the summary says 2006. The last author agrees with the summary,
    // so the time alone makes this document a straggler.
    values.push_back(fixtures::Time(L"vantor_save", 2005, 1, 1, 0, 0, 0));
    values.push_back(fixtures::Text(L"Lumivale LastSavedBy", "Bert"));
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, values);

    jnikit::Object* props = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_TRUE)));
    const std::map<std::wstring, std::wstring> read = AsMap(props->properties);
    // The new version id isn't known beforehand. It is taken from the result and then used to
    // build the names of the other keys.
    const std::wstring ext = read.at(L"Lumivale ExtendedVersionId");
    EXPECT_NE(L"X1", ext);
    EXPECT_EQ(22u, read.at(L"Lumivale VersionId." + ext).size()) << "the tripwire";
    EXPECT_EQ(L"2", read.at(L"Lumivale SequenceNumber." + ext));
    EXPECT_EQ(L"2006-03-04T05:06:07", read.at(L"vantor_save")) << "the marker now matches";
    // The Java object could hold the new id while the file still had the old one, so the file is
    // read separately.
    EXPECT_EQ((Stored{VT_LPSTR, ext}), User().properties.at(L"Lumivale ExtendedVersionId")) << "the file has it too";

    // The first read moved the marker to the summary's save time, so the two now agree. Another
    // restamp would show up as a difference between the maps.
    jnikit::Object* again = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(again), jboolean(JNI_TRUE)));
    EXPECT_EQ(read, AsMap(again->properties)) << "a second check finds nothing to do";
}

// While another program has the file open, the restamped metadata goes into the Java object and
// the file stays as it is.
TEST_F(PropertyNatives, CheckedReadOfAHeldStragglerRestampsTheJavaObject)
{
    std::vector<fixtures::Property> values = fixtures::AsTextProperties(fixtures::TrackedValues(L"X1"));
    values.push_back(fixtures::Time(L"vantor_save", 2005, 1, 1, 0, 0, 0));
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, values);
    // Kept for the comparison at the end, which has to find the whole set unchanged and not just
    // the version id.
    const fixtures::SetContents before = User();

    lumivale::ComPtr<IStorage> other;
    // With this writer in place the native can read the document but can't store the new metadata,
    // so the call still succeeds and the result goes to Java alone.
    ASSERT_EQ(S_OK, ::StgOpenStorage(doc.c_str(), nullptr, STGM_DIRECT_SWMR | STGM_SHARE_DENY_WRITE | STGM_READWRITE,
                                     nullptr, 0, other.Put()));
    jnikit::Object* props = kit.NewProperties();
    EXPECT_EQ(S_OK, kit.Call(GET_USER, kit.String(doc), kit.Ref(props), jboolean(JNI_TRUE)));
    const std::map<std::wstring, std::wstring> read = AsMap(props->properties);
    const std::wstring ext = read.at(L"Lumivale ExtendedVersionId");
    EXPECT_NE(L"X1", ext);
    EXPECT_EQ(22u, read.at(L"Lumivale VersionId." + ext).size());
    EXPECT_EQ(0u, read.count(L"Lumivale VersionId.X1")) << "the old version's keys are gone from Java";
    // Releases the file before the fixtures read it for the comparison.
    other.Reset();
    EXPECT_EQ(before.properties, User().properties);
}

// When the check cannot open the file at all, the properties are still read and the failure is
// logged. The tool runs the native in a process whose logger reads this test's settings.
TEST_F(PropertyNatives, TripwireThatCannotBeCheckedIsLogged)
{
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Ansi, {fixtures::Text(L"Client", "Lumen")});
    testsupport::DataFolder data;
    // The settings must be in place before the tool starts, since its process reads the log level
    // and the file name from them.
    ASSERT_TRUE(data.Write(L"ai.config", "logger.level=ERROR\r\nlogger.file=native.log\r\n"));
    const std::wstring out = dir / L"read.txt";
    // The quotes keep paths with spaces together as single arguments.
    const std::wstring command = L"\"" + testsupport::SiblingProgram(L"property_natives_tool.exe") + L"\" get-user \"" +
                                 doc + L"\" \"" + out + L"\" check-unopenable";
    ASSERT_EQ(0u, testsupport::RunProcess(command));
    // The result 0 and the Client line show that the failed check didn't spoil the read itself.
    EXPECT_EQ("hr\t0x00000000\nClient\tLumen\n", testsupport::ReadBytes(out));
    const std::string log = data.Read(L"native.log");
    const std::string line = "ERROR [";
    const std::string message = " - Couldn't check the straggler tripwire on '" +
                                std::string(doc.begin(), doc.end()) + "' : 0x80030021";
    // The level and the message are searched for separately, because this test doesn't fix what
    // stands between them in the line.
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_NE(std::string::npos, log.find(message)) << log;
}

// Three answers have to stay apart: S_OK for a compound file, S_FALSE for another file that
// exists, and an error for a file that doesn't. None of them raises a Java exception.
TEST_F(PropertyNatives, StgIsStorageFileAnswersAsTheSystem)
{
    const std::wstring text = dir / L"notes.txt";
    ASSERT_TRUE(testsupport::WriteBytes(text, "plain text"));
    EXPECT_EQ(S_OK, kit.Call(IS_STORAGE, kit.String(doc)));
    EXPECT_EQ(S_FALSE, kit.Call(IS_STORAGE, kit.String(text)));
    EXPECT_TRUE(FAILED(kit.Call(IS_STORAGE, kit.String(dir / L"absent.doc"))));
    EXPECT_EQ(nullptr, kit.Pending());

    // The document is a real compound file that gave S_OK above, so E_FAIL here comes from the
    // pinning failure alone.
    kit.FailNext("GetStringChars");
    EXPECT_EQ(Fail, kit.Call(IS_STORAGE, kit.String(doc))) << "a path that cannot be pinned is no compound file";
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
}

}  // namespace
