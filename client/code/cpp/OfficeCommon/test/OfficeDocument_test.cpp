// The editor application and document wrappers of the three hosts over the fake Office: the
// rules that decide tracking, the version check, the document lookup, the custom properties, the
// metadata operations and the guard of the modified state.
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cwctype>

#include "DispEventSink.h"
#include "FakeObject.h"
#include "OfficeIds.h"
#include "OfficeException.h"
#include "OfficeUiTestSupport.h"
#include "Properties.h"

using namespace lumivale;
using namespace officeui_test;
using fakeoffice::FakeObject;

namespace {

// The literal is above the largest signed 32-bit value, so the cast is what turns it into the
// negative number that counts as a failed HRESULT.
const HRESULT kCommandFailed = static_cast<HRESULT>(0x800A1066);

// A tracked version under the extended version id `id` with version id `version`.
Properties TrackedBag(const wchar_t* id, const wchar_t* version)
{
    // All names but the first carry the id as a suffix: with id X and version v1 the bag holds
    // "Lumivale VersionId.X" = v1, and the entry under keys::ExtendedVersionId holds the bare X
    // that leads to the suffixed ones. CopyMetadataKeepsTheModifiedState looks values up by these
    // suffixed names.
    Properties bag;
    const std::wstring x = std::wstring(L".") + id;
    bag.SetProperty(keys::ExtendedVersionId, id);
    bag.SetProperty(L"Lumivale MetadataVersion" + x, L"1.2");
    bag.SetProperty(L"Lumivale DocumentId" + x, L"doc");
    bag.SetProperty(L"Lumivale VersionId" + x, version);
    bag.SetProperty(L"Lumivale SequenceNumber" + x, L"1");
    bag.SetProperty(L"Lumivale AuthorId" + x, L"anna");
    bag.SetProperty(L"Lumivale MasterDocumentId" + x, L"doc");
    return bag;
}

std::wstring Value(const IProperties& bag, const std::wstring& name)
{
    // An absent property comes back empty and must not be dereferenced. The marker text lets a
    // test compare absence with EXPECT_EQ like any other value.
    const auto v = bag.GetProperty(name);
    return v ? *v : L"<absent>";
}

class OfficeDocumentTest : public HostTest {};

}  // namespace

TEST_P(OfficeDocumentTest, OfficeVersionTexts)
{
    const struct {
        const wchar_t* text;
        int version;
    } rows[] = {{L"10.0", 10}, {L"11.0", 11}, {L"9.0", IEditorApplication::Unsupported},
                {L"12.0", IEditorApplication::Unsupported}, {L"", IEditorApplication::Unsupported},
                {L"110", 11}};  // a plain prefix test
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        fakeoffice::HostSettings settings;
        settings.version = row.text;
        // The version belongs to the settings handed to StartHost, so each row starts its own host
        // before the application is asked for its version.
        StartHost(settings);
        EXPECT_EQ(row.version, application->GetOfficeVersion());
    }
}

TEST_P(OfficeDocumentTest, NewSavedAndEmbeddedDocuments)
{
    const auto fresh = Wrap(model->New());
    EXPECT_TRUE(fresh->IsNew());
    EXPECT_FALSE(fresh->IsEmbedded());
    EXPECT_TRUE(fresh->IsLocalFile());
    EXPECT_TRUE(fresh->HasSupportedFormat());
    EXPECT_TRUE(fresh->IsTrackable());
    EXPECT_EQ(GetParam().newName, fresh->GetName());
    // A document that was never saved has no full name, and asking for one throws instead of
    // returning the short name. Callers have to check IsNew first.
    EXPECT_EQ("logic_error : !IsNew()", Thrown([&] { fresh->GetFullName(); }));

    const auto embedded = Wrap(model->OpenEmbedded(L"Report.doc"));
    EXPECT_TRUE(embedded->IsEmbedded());
    EXPECT_FALSE(embedded->IsNew());
    EXPECT_FALSE(embedded->IsTrackable());

    // The extension is compared without regard to case; another extension is another format.
    std::wstring ext = GetParam().extension;
    // Only the extension changes case, so an extension like .doc gives LOUD.DOC. The format check
    // has to accept it, while GetFullName has to return the upper-case spelling untouched.
    std::transform(ext.begin(), ext.end(), ext.begin(), towupper);
    const std::wstring upper = folder / (L"LOUD" + ext);
    const auto loud = Wrap(Saved(upper));
    EXPECT_FALSE(loud->IsNew());
    EXPECT_EQ(upper, loud->GetFullName());
    EXPECT_EQ(folder.Path(), loud->GetPath());
    EXPECT_TRUE(loud->HasSupportedFormat());
    EXPECT_TRUE(loud->IsTrackable());
    EXPECT_FALSE(Wrap(Saved(folder / L"Other.rtf"))->HasSupportedFormat());

    // A file of a foreign format (the host opens it as text).
    ASSERT_TRUE(testsupport::WriteBytes(folder / (std::wstring(L"plain") + GetParam().extension), "just text"));
    const auto foreign = Wrap(model->Open(folder / (std::wstring(L"plain") + GetParam().extension), false));
    // One comparison serves the three hosts: it is true for PowerPoint, which must accept the
    // file, and false for Word and Excel, which must reject it although the extension is their
    // own.
    EXPECT_EQ(GetParam().kind == fakeoffice::HostKind::PowerPoint, foreign->HasSupportedFormat())
        << "Word and Excel ask the host for the file's format first; PowerPoint goes by the name alone";
}

// The name rules on documents whose names the fake's file system cannot hold (web addresses).
TEST_P(OfficeDocumentTest, NameRules)
{
    // The embedded names in the table start with the wrapper's own first kind name, which depends
    // on the host, so it is read from a real wrapper and not written out here.
    const std::wstring kind = GetParam().document(static_cast<IDispatch*>(model->New()))->GetKindNames().front();
    const std::wstring ext = GetParam().extension;
    // Name, path and full name are given separately because the fake below returns them as they
    // stand. Trackable needs more than local: the last row is local and not new, yet its extension
    // has one letter too many, so it is refused. The two rows that start with the kind name both
    // have an empty path and differ only in "in" and "In", which decides between embedded and new.
    const struct {
        std::wstring name, path, fullName;
        bool isNew, local, trackable;
    } rows[] = {
        {L"a" + ext, L"HTTP://server/docs", L"HTTP://server/docs/a" + ext, false, false, false},
        {L"a" + ext, L"ftp://server", L"ftp://server/a" + ext, false, false, false},
        {L"a" + ext, L"https://server", L"https://server/a" + ext, false, true, true},  // only http: and ftp: are web
        {L"a" + ext, L"\\\\share\\docs", L"\\\\share\\docs\\a" + ext, false, true, true},
        {kind + L" in Report" + ext, L"", kind + L" in Report" + ext, false, true, false},  // embedded by its name
        {kind + L" In Report" + ext, L"", kind + L" In Report" + ext, true, true, true},    // the name rule is exact: new
        {L"a" + ext + L"x", L"C:\\docs", L"C:\\docs\\a" + ext + L"x", false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fullName);
        // One fake stands in for the documents of all three hosts, so it carries the format
        // properties and interfaces of each. Its Container property raises an error, which leaves
        // the name as the only sign by which a row can count as embedded.
        const fakeoffice::FakePtr fake = fakeoffice::MakeFake(journal, L"Document(" + row.name + L")");
        fake->Value(L"Name", row.name.c_str())
            .Value(L"Path", row.path.c_str())
            .Value(L"FullName", row.fullName.c_str())
            .Value(L"SaveFormat", 0L)
            .Value(L"Kind", 0L)
            .Value(L"FileFormat", -4143L)
            .AnswerAs(kIID_ExcelWorkbook)
            .AnswerAs(kIID_PowerPointPresentation)
            .Property(L"Container", [](fakeoffice::Call&) -> _variant_t { fakeoffice::Raise(kCommandFailed, L"Not embedded"); });
        const auto document = GetParam().document(static_cast<IDispatch*>(fake.Get()));
        EXPECT_EQ(row.isNew, document->IsNew());
        EXPECT_EQ(row.local, document->IsLocalFile());
        EXPECT_EQ(row.trackable, document->IsTrackable());
        fake->Dispose();
    }
}

TEST_P(OfficeDocumentTest, FindDocumentByNameOrFullPathInAnyCase)
{
    const std::wstring path = File(L"Report");
    Saved(path);
    model->New();  // the second new document gets the next number
    // Only the last character is replaced, so a name such as Document1 becomes Document2. This
    // relies on newName ending in its one-digit number.
    std::wstring newName = GetParam().newName;
    newName.back() = L'2';
    ASSERT_EQ(2, application->GetDocumentCount());
    ASSERT_EQ(2u, application->GetDocuments().size());

    const auto saved = application->FindDocument(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(path, saved->GetFullName());
    const auto fresh = application->FindDocument(newName);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->IsNew());
    EXPECT_FALSE(application->FindDocument(L"Report" + std::wstring(GetParam().extension))) << "a saved one only by its path";
    std::wstring otherCase = path;
    // Changing one letter, as from Report.doc to Report.doC, is enough to make an exact comparison
    // fail. The document found still reports the path in its original spelling.
    otherCase.back() = towupper(otherCase.back());
    const auto otherSpelling = application->FindDocument(otherCase);
    ASSERT_TRUE(otherSpelling) << "one file, whatever the case of its name";
    EXPECT_EQ(path, otherSpelling->GetFullName());
    // The document created last is still the active one, so the lookups above did not activate
    // what they found.
    EXPECT_EQ(newName, application->GetActiveDocument()->GetName());
}

TEST_P(OfficeDocumentTest, CustomAndBuiltInProperties)
{
    const auto document = Wrap(Saved(File(L"Props")));
    EXPECT_EQ(L"<absent>", Value(*document, L"Lumivale Test"));
    EXPECT_FALSE(document->HasProperty(L"Lumivale Test"));
    document->SetProperty(L"Lumivale Test", L"one");
    // The second call replaces the value and adds no second entry: the list of names below holds
    // this name once.
    document->SetProperty(L"Lumivale Test", L"two");
    EXPECT_EQ(L"two", Value(*document, L"Lumivale Test"));
    EXPECT_TRUE(document->HasProperty(L"Lumivale Test"));

    const boost::posix_time::ptime when(boost::gregorian::date(2006, 3, 4), boost::posix_time::time_duration(5, 6, 7));
    document->SetDateTimeProperty(L"Lumivale When", when);
    EXPECT_EQ(when, document->GetDateTimeProperty(L"Lumivale When"));
    // A missing date is reported as not_a_date_time and is no error, unlike a property of the
    // wrong type.
    EXPECT_TRUE(document->GetDateTimeProperty(L"Lumivale Never").is_not_a_date_time());
    // The refused date leaves nothing behind: "Lumivale Old" does not appear in the list of names
    // below.
    EXPECT_EQ("Cannot convert dates prior to Jan 1, 1970",
              Thrown([&] { document->SetDateTimeProperty(L"Lumivale Old", boost::posix_time::ptime(boost::gregorian::date(1969, 12, 31))); }));

    // Type mismatches are errors, never conversions.
    EXPECT_EQ("Lumivale When is not a string property", Thrown([&] { document->GetProperty(L"Lumivale When"); }));
    EXPECT_EQ("Lumivale Test is not a datetime property", Thrown([&] { document->SetDateTimeProperty(L"Lumivale Test", when); }));
    EXPECT_EQ("invalid_argument : !name.empty()", Thrown([&] { document->HasProperty(L""); }));

    // Digits address the built-in properties: 7 is the last author the host wrote at its save.
    EXPECT_EQ(L"Fake User", Value(*document, L"7"));
    EXPECT_FALSE(document->GetPropertyNames()->empty());
    const std::vector<std::wstring> names = *document->GetPropertyNames();
    // Comparing vectors checks the order as well as the content. Here the order of creation and
    // the alphabetical order are the same, so the test does not tell which one applies.
    EXPECT_EQ((std::vector<std::wstring>{L"Lumivale Test", L"Lumivale When"}), names) << "built-in ones are not listed";

    document->RemoveProperty(L"Lumivale Test");
    document->RemoveProperty(L"Lumivale Test");  // a missing one is no error
    EXPECT_FALSE(document->HasProperty(L"Lumivale Test"));
}

TEST_P(OfficeDocumentTest, ModifiedStateGuardRestoresWhenTheHostThrows)
{
    FakeObject* fake = Saved(File(L"Guarded"));
    const auto document = Wrap(fake);
    ASSERT_FALSE(document->IsModified());
    fake->Fail(L"Save", kCommandFailed, L"The disk is full.", 1);
    // The exception from Save leaves the inner block and destroys the guard on its way, so the
    // restore has already happened when the checks below run.
    EXPECT_THROW(
        {
            ModifiedStateGuard guard(document);
            document->SetProperty(L"Lumivale Test", L"written");
            EXPECT_TRUE(document->IsModified());
            document->Save();
        },
        OfficeException);
    EXPECT_FALSE(g_savingDocument) << "cleared also when the save fails";
    EXPECT_FALSE(document->IsModified());
    // The guard puts back the modified state only. The property written under it stays in the
    // document even though the save failed.
    EXPECT_EQ(L"written", Value(*document, L"Lumivale Test"));

    // A restore that the host refuses is logged; nothing escapes the guard's scope.
    model->Edit(fake, L"more");
    ASSERT_TRUE(document->IsModified());
    // The failure is armed after the guard is built, so it meets the write in the guard's
    // destructor and not the reading of the state at its start.
    EXPECT_NO_THROW({
        ModifiedStateGuard guard(document);
        fake->Fail(L"Saved", kCommandFailed, L"Refused.", 1);
    });
    EXPECT_TRUE(document->IsModified());

    // A guard over a null pointer does nothing. The braces matter: with parentheses the line would
    // declare a function and no guard would be built.
    EXPECT_NO_THROW({ ModifiedStateGuard guard{std::shared_ptr<EditorDocument>()}; });
}

// What the add-in's before-save handler sees of the flag while the document saves itself.
class SaveWatcher {
public:
    // The three handlers differ only in the arguments their host passes. Each records the flag at
    // the moment of the event, so the vector shows the saves in order.
    void OnWordSave(IUnknown*, VARIANT_BOOL*, VARIANT_BOOL*) { seen.push_back(g_savingDocument); }
    void OnExcelSave(IUnknown*, VARIANT_BOOL, VARIANT_BOOL*) { seen.push_back(g_savingDocument); }
    void OnPowerPointSave(IUnknown*, VARIANT_BOOL*) { seen.push_back(g_savingDocument); }
    static const SinkEntry<SaveWatcher> kEvents[];
    std::vector<bool> seen;
};
// The table holds the handlers of all three hosts under distinct event ids. The interface chosen
// when the sink is made decides which host's events arrive.
const SinkEntry<SaveWatcher> SaveWatcher::kEvents[] = {OnEvent<&SaveWatcher::OnWordSave>(8), OnEvent<&SaveWatcher::OnExcelSave>(0x623),
                                                       OnEvent<&SaveWatcher::OnPowerPointSave>(2018)};

TEST_P(OfficeDocumentTest, SaveSetsTheSavingFlagDuringTheHostCall)
{
    // The array is indexed by the numeric value of HostKind, so its order has to follow that
    // enumeration.
    const IID events[] = {kIID_WordApplicationEvents2, kIID_ExcelAppEvents, kIID_PowerPointEApplication};
    SaveWatcher watcher;
    const auto sink = MakeDispEventSink(events[static_cast<int>(GetParam().kind)], watcher, SaveWatcher::kEvents);
    // Advising comes before the document is created, so the Save As that first puts it on disk is
    // recorded too and gives the first false.
    ASSERT_EQ(S_OK, sink->Advise(model->Application()));
    FakeObject* fake = Saved(File(L"Flag"));
    const auto document = Wrap(fake);
    model->Edit(fake, L"change");
    document->Save();
    // This save goes to the model directly and bypasses the wrapper that sets the flag, hence the
    // last false.
    model->Save(fake);  // the user's save
    // The sink calls into the watcher, so it is disconnected before the recorded values are read
    // and the watcher goes out of scope.
    sink->UnadviseAll();
    EXPECT_EQ((std::vector<bool>{false, true, false}), watcher.seen) << "Save As, our save, the user's save";
    EXPECT_FALSE(document->IsModified());
    EXPECT_FALSE(document->IsSaving());
}

TEST_P(OfficeDocumentTest, CopyMetadataKeepsTheModifiedState)
{
    FakeObject* fake = Saved(File(L"Copy"));
    // Both wrappers stand for the same document. Asking the second one IsTracked before the copy
    // fixes its view, which is what makes its later answer differ from that of a new wrapper.
    const auto document = Wrap(fake);
    const auto earlier = Wrap(fake);
    ASSERT_FALSE(earlier->IsTracked());  // its store's snapshot is taken now
    earlier->SetModified(false);         // Excel counts reading the properties as a change
    ASSERT_FALSE(document->IsModified());

    const FileStore source(TrackedBag(L"X", L"v1"));
    document->CopyMetadata(source, true);
    EXPECT_FALSE(document->IsModified());
    EXPECT_TRUE(document->IsTracked());
    EXPECT_EQ(L"v1", Value(*document, L"Lumivale VersionId.X"));
    EXPECT_FALSE(earlier->IsTracked()) << "a second wrapper keeps its own snapshot";
    EXPECT_TRUE(Wrap(fake)->IsTracked());
    // The new wrapper above has just read the properties, which Excel counts as a change, so the
    // state is reset before the next case.
    document->SetModified(false);

    // Without force only the same version is taken.
    journal->Clear();
    // The document now holds version v1 and the source offers v2, so without force the copy must
    // leave the metadata alone.
    document->CopyMetadata(FileStore(TrackedBag(L"Y", L"v2")), false);
    EXPECT_FALSE(document->IsModified());
    for (const std::wstring& put : Puts())
        EXPECT_NE(std::wstring::npos, put.find(L".Saved = ")) << "nothing but the saved state is written: " << testing::PrintToString(put);
    EXPECT_EQ(L"<absent>", Value(*document, L"Lumivale VersionId.Y"));

    model->Edit(fake, L"unsaved");
    document->CopyMetadata(FileStore(TrackedBag(L"Z", L"v3")), true);
    EXPECT_TRUE(document->IsModified()) << "a changed document stays changed";
}

TEST_P(OfficeDocumentTest, NullObjectsAreRefused)
{
    // The text names the refused argument, so these checks also pin down which precondition
    // stopped the call.
    EXPECT_EQ("logic_error : objectModelDocument", Thrown([&] { GetParam().document(nullptr); }));
    EXPECT_EQ("logic_error : objectModelApplication", Thrown([&] { GetParam().application(nullptr); }));
}

TEST_P(OfficeDocumentTest, CommandBars)
{
    const auto menuBar = application->GetMenuBar();
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(GetParam().menuBar, menuBar->GetName());
    EXPECT_TRUE(menuBar->IsVisible());
    EXPECT_EQ(1, menuBar->GetPosition());
    // The caption is matched exactly, including the ampersand that marks the access key: neither
    // "&file" nor "File" finds the control.
    ASSERT_TRUE(menuBar->FindControlByCaption(L"&File"));
    EXPECT_EQ(L"&File", menuBar->FindControlByCaption(L"&File")->GetCaption());
    EXPECT_FALSE(menuBar->FindControlByCaption(L"&file"));
    EXPECT_FALSE(menuBar->FindControlByCaption(L"File"));
    EXPECT_FALSE(menuBar->FindControlByTag(L"Lumivale.1"));
    EXPECT_EQ(8u, menuBar->GetControls().size());
    EXPECT_FALSE(application->GetCommandBar(L"standard")) << "bar names compare exactly";
    EXPECT_TRUE(application->GetCommandBar(L"Standard"));
    EXPECT_EQ(3u, application->GetCommandBarList().size());
    // The braces keep the declaration from being read as a function, in which case the constructor
    // would never run and nothing would be thrown.
    EXPECT_EQ("logic_error : commandBar", Thrown([] { OfficeCommandBar bar{AutomationObject()}; }));
    EXPECT_EQ("logic_error : control", Thrown([] { OfficeControl control{AutomationObject()}; }));
    EXPECT_EQ("logic_error : objectModelControl", Thrown([] { OfficeControl control(OfficeControl::Clicked(), nullptr); }));
}

// The TEST_P bodies above run once for each entry of kHosts. The date test below depends on no
// host and is a plain TEST.
INSTANTIATE_TEST_SUITE_P(Hosts, OfficeDocumentTest, testing::ValuesIn(kHosts), HostName);

namespace {

// Central European time: UTC+1, summer time UTC+2 from the last Sunday of March 02:00 to the
// last Sunday of October 03:00 local time.
TIME_ZONE_INFORMATION CentralEurope()
{
    // Windows defines UTC as local time plus bias, in minutes, so a zone ahead of UTC has a
    // negative one.
    TIME_ZONE_INFORMATION zone = {};
    zone.Bias = -60;
    // The fields are year, month, day of week, day, hour. With year 0 the entry is a yearly rule:
    // day of week 0 is Sunday and day 5 means the last one in the month. Each hour is given in the
    // local time that applies just before the change.
    zone.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    zone.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    // This is added to Bias, giving -120 minutes in summer.
    zone.DaylightBias = -60;
    return zone;
}

SYSTEMTIME Local(DATE date)
{
    // If the conversion fails, the expectation reports it and the caller gets whatever the zeroed
    // structure holds, so the hour comparisons may fail as well.
    SYSTEMTIME time = {};
    EXPECT_TRUE(::VariantTimeToSystemTime(date, &time));
    return time;
}

}  // namespace

// Each date converts with its own season's offset, whatever the season of the day it runs.
TEST(HostDates, RoundTripAcrossDaylightSavingChanges)
{
    using boost::gregorian::date;
    using boost::posix_time::ptime;
    using boost::posix_time::time_duration;
    // The March rows lie one second apart: 00:59:59 UTC is 01:59 local and 01:00 UTC is already
    // 03:00, as the hour from 02:00 is skipped. In October 02:30 local comes twice, at 00:30 UTC
    // in summer time and at 01:30 UTC in standard time, so the way back cannot be unique. The
    // December row crosses midnight, from 23:30 UTC to 00:30 the next day.
    struct Case {
        ptime utc;
        WORD localHour, localMinute;
        bool roundTrip;  // false where the local hour is given twice (the autumn change)
    } const cases[] = {
        {ptime(date(2006, 1, 15), time_duration(12, 0, 0)), 13, 0, true},
        {ptime(date(2006, 7, 1), time_duration(12, 0, 0)), 14, 0, true},
        {ptime(date(2006, 3, 26), time_duration(0, 59, 59)), 1, 59, true},
        {ptime(date(2006, 3, 26), time_duration(1, 0, 0)), 3, 0, true},
        {ptime(date(2006, 10, 29), time_duration(0, 0, 0)), 2, 0, false},
        {ptime(date(2006, 10, 29), time_duration(1, 30, 0)), 2, 30, false},
        {ptime(date(2006, 10, 29), time_duration(2, 0, 0)), 3, 0, true},
        {ptime(date(2026, 12, 17), time_duration(23, 30, 0)), 0, 30, true},
        {ptime(date(1970, 1, 1), time_duration(0, 0, 0)), 1, 0, true},
    };
    const TIME_ZONE_INFORMATION zone = CentralEurope();
    for (const Case& c : cases) {
        SCOPED_TRACE(boost::posix_time::to_simple_string(c.utc));
        // Passing the zone makes the result independent of the settings of the machine that runs
        // the test.
        const DATE stored = ToHostDate(c.utc, &zone);
        const SYSTEMTIME local = Local(stored);
        EXPECT_EQ(c.localHour, local.wHour);
        EXPECT_EQ(c.localMinute, local.wMinute);
        if (c.roundTrip) {
            EXPECT_EQ(c.utc, FromHostDate(stored, &zone));
        }
    }
    // The summer date comes back with the summer offset also through the system's own zone.
    const ptime summer(date(2006, 7, 1), time_duration(12, 0, 0));
    // Without a zone argument both conversions use the system's own, so the local hour is unknown
    // here and only the round trip can be checked.
    EXPECT_EQ(summer, FromHostDate(ToHostDate(summer)));
    // The limit is judged in UTC: in this zone the time would already be 00:59:59 on 1 January
    // 1970, yet it is refused.
    EXPECT_THROW(ToHostDate(ptime(date(1969, 12, 31), time_duration(23, 59, 59)), &zone), std::out_of_range);
}
