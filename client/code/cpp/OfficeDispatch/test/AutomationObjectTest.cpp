// The dispatch layer against the fake automation object: what reaches the object (names, argument
// order and types, locale, by-reference writes) and what comes back (values, failures with their
// descriptions, enumerations, refusals from the wrong thread).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AutomationObject.h"
#include "FakeObject.h"
#include "OfficeIds.h"

using namespace lumivale;
using fakeoffice::Call;
using fakeoffice::FakePtr;
using fakeoffice::Optional;
using fakeoffice::Required;

namespace {

// A failure code, so DispatchError passes it on unchanged when it arrives as the exception's
// scode.
const HRESULT kWordError = static_cast<HRESULT>(0x800A1066);

// Going through IDispatch picks one definite IUnknown, the one at the front of that interface.
IUnknown* Unknown(const FakePtr& object) { return static_cast<IDispatch*>(object.Get()); }

class AutomationObjectTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the journal, the fakes and seen start
    // fresh and a test may change them freely.
    AutomationObjectTest()
    {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // One journal is shared by all the fakes, so LastLine sees the latest call whichever
        // object it went to.
        journal = std::make_shared<fakeoffice::Journal>();
        doc = fakeoffice::MakeFake(journal, L"Document(Report.doc)");
        // The fake is named a document but answers as an Excel workbook. The Query and exception
        // tests rely on that id, and on the Word application id being absent.
        doc->AnswerAs(kIID_ExcelWorkbook)
            .Value(L"FullName", L"C:\\work\\Report.doc", fakeoffice::Write::None)
            .Value(L"Saved", true)
            .Value(L"Nameless", _variant_t(static_cast<BSTR>(nullptr)), fakeoffice::Write::None)
            .Value(L"TriState", -1L, fakeoffice::Write::None)
            .Value(L"Container", _variant_t(), fakeoffice::Write::Reference)
            .Property(L"Words", [](Call& call) { return _variant_t((L"word " + std::to_wstring(call.Long(0))).c_str()); }, nullptr,
                      {Required(L"Index", VT_I4)})
            .Method(L"Close", {Optional(L"SaveChanges", VT_BOOL), Optional(L"OriginalFormat", VT_I4), Optional(L"RouteDocument")},
                    [this](Call& call) {
                        // Cleared at each Close, so seen describes the latest call alone. An
                        // argument that call.Has denies is noted as a dash.
                        seen.clear();
                        for (size_t i = 0; i < call.Count(); ++i)
                            seen.push_back(call.Has(i) ? fakeoffice::Describe(call.Value(i)) : L"-");
                        return _variant_t();
                    })
            .Method(L"Rename", {Required(L"Name", VT_BSTR)}, [](Call& call) { return _variant_t(call.Text(0).c_str()); })
            .Method(L"Show", {Required(L"Cancel", VT_BOOL | VT_BYREF), Optional(L"Answer")}, [](Call& call) {
                // Cancel is written at every call, Answer only when the caller passed one. The
                // return value -1 lets a test tell the result from the written arguments.
                call.Write(0, true);
                if (call.Has(1))
                    call.Write(1, L"chosen.doc");
                return _variant_t(-1L);
            });
        for (const wchar_t* name : {L"A", L"B", L"C"})
            items.push_back(fakeoffice::MakeFake(journal, name));
        docs = fakeoffice::MakeFake(journal, L"Documents");
        docs->Value(L"Count", static_cast<long>(items.size()), fakeoffice::Write::None)
            .Collection(
                [this] {
                    std::vector<_variant_t> all;
                    for (const FakePtr& item : items)
                        all.push_back(fakeoffice::AsVariant(item));
                    return all;
                },
                [this](Call& call) {
                    const _variant_t index = call.Value(0);
                    // The index may be a text or a number. A text is compared with the fake's
                    // name, a number with the 1-based position: 2 matches i = 1, the item B.
                    for (size_t i = 0; i < items.size(); ++i)
                        if (index.vt == VT_BSTR ? items[i]->Name() == index.bstrVal : static_cast<long>(i + 1) == call.Long(0))
                            return fakeoffice::AsVariant(items[i]);
                    // No item matched, for example index 4 with three items.
                    fakeoffice::Raise(DISP_E_BADINDEX);
                });
    }
    ~AutomationObjectTest() override { ::CoUninitialize(); }

    // Wraps the fake afresh with the default interface id and locale, so a test that needs others
    // uses Query or WithLocale.
    AutomationObject Doc() const { return AutomationObject(doc.Get()); }
    // An empty journal gives an empty text, so a call that was never recorded shows up as a failed
    // comparison and not as a read past the end.
    std::wstring LastLine() const
    {
        const auto lines = journal->Lines();
        return lines.empty() ? std::wstring() : lines.back();
    }

    std::shared_ptr<fakeoffice::Journal> journal;
    FakePtr doc;
    FakePtr docs;
    std::vector<FakePtr> items;
    // The arguments of the latest Close, as the fake described them after coercion.
    std::vector<std::wstring> seen;
};

// What one call sends: the journal line the fake writes for it.
TEST_F(AutomationObjectTest, CallsReachTheObjectAsWritten)
{
    struct Row {
        const char* what;
        std::function<void(const AutomationObject&)> call;
        std::wstring line;
    };
    // Each row pairs a call with the exact journal line. Close appears twice because an argument
    // given as Missing() is recorded in its position, while trailing arguments that are not passed
    // leave no trace. The lcid is expected only in the row that changes it.
    const Row rows[] = {
        {"a property read", [](const AutomationObject& d) { d.Get(L"FullName"); },
         L"get Document(Report.doc).FullName -> \"C:\\work\\Report.doc\""},
        {"a name in another case", [](const AutomationObject& d) { d.Get(L"fULLnAME"); },
         L"get Document(Report.doc).FullName -> \"C:\\work\\Report.doc\""},
        {"an indexed read", [](const AutomationObject& d) { d.Get(L"Words", {3L}); }, L"get Document(Report.doc).Words(3) -> \"word 3\""},
        {"a write", [](const AutomationObject& d) { d.Put(L"Saved", false); }, L"put Document(Report.doc).Saved = False"},
        {"arguments in the host's order with one omitted", [](const AutomationObject& d) { d.Call(L"Close", {false, Missing(), 7L}); },
         L"call Document(Report.doc).Close(False, <missing>, 7)"},
        {"trailing arguments left out", [](const AutomationObject& d) { d.Call(L"Close"); }, L"call Document(Report.doc).Close()"},
        {"a number coerced to the parameter's text", [](const AutomationObject& d) { d.Call(L"Rename", {42L}); },
         L"call Document(Report.doc).Rename(42) -> \"42\""},
        {"the workbook locale", [](const AutomationObject& d) { d.WithLocale(0).Get(L"FullName"); },
         L"get Document(Report.doc).FullName -> \"C:\\work\\Report.doc\" [lcid 0]"},
    };
    for (const Row& row : rows) {
        // The journal keeps growing over the rows, so the last line is compared right after each
        // call.
        row.call(Doc());
        EXPECT_EQ(row.line, LastLine()) << row.what;
    }
}

TEST_F(AutomationObjectTest, ArgumentsArriveCoercedAndOmittedOnesAsMissing)
{
    // The middle argument is passed but marked missing, so it must not shift the text after it
    // into its place.
    Doc().Call(L"Close", {true, Missing(), L"route"});
    EXPECT_EQ((std::vector<std::wstring>{L"True", L"-", L"\"route\""}), seen);
    // The number 5 becomes True for the boolean parameter and the text 2 a number for the integer
    // one. The third argument is not passed at all and is seen just like an omitted one.
    Doc().Call(L"Close", {5L, L"2"});  // values a host coerces to its parameter types
    EXPECT_EQ((std::vector<std::wstring>{L"True", L"2", L"-"}), seen);
}

TEST_F(AutomationObjectTest, ValuesComeBackTyped)
{
    const AutomationObject d = Doc();
    EXPECT_EQ(L"C:\\work\\Report.doc", d.GetText(L"FullName"));
    EXPECT_EQ(L"", d.GetText(L"Nameless"));  // a null string reads as empty
    EXPECT_TRUE(d.GetBool(L"Saved"));
    EXPECT_TRUE(d.GetBool(L"TriState"));  // -1 is the three-state true
    EXPECT_EQ(-1, d.GetLong(L"TriState"));
    EXPECT_FALSE(d.GetObject(L"Container"));  // Nothing is an empty object
    // The property starts out as an empty variant; after the reference is set, reading it must
    // give back the very same object pointer.
    d.PutRef(L"Container", docs.Get());
    EXPECT_EQ(docs.Get(), d.GetObject(L"Container").Get());
}

TEST_F(AutomationObjectTest, ByReferenceArgumentsAreWrittenBack)
{
    // Starts as false, so the true seen after the call can only come from the fake's write.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT answer;
    ::VariantInit(&answer);
    const _variant_t result = Doc().Call(L"Show", {ByRef(cancel), ByRef(answer)});
    EXPECT_EQ(VARIANT_TRUE, cancel);
    // An assertion, because the next line reads bstrVal, which means nothing under another type.
    // The string belongs to the test, since ByRef does not own its target, and is freed by the
    // VariantClear at the end.
    ASSERT_EQ(VT_BSTR, answer.vt);
    EXPECT_STREQ(L"chosen.doc", answer.bstrVal);
    EXPECT_EQ(-1, static_cast<long>(result));
    // The ampersand marks a by-reference argument, and the journal shows the values after the
    // write.
    EXPECT_EQ(L"call Document(Report.doc).Show(&True, &\"chosen.doc\") -> -1", LastLine());
    ::VariantClear(&answer);
}

// Calls the object refuses: the HRESULT that reaches the caller as _com_error.
TEST_F(AutomationObjectTest, RefusedCallsThrowTheHostsCode)
{
    struct Row {
        const char* what;
        std::function<void(const AutomationObject&)> call;
        HRESULT expected;
    };
    // The unknown name already fails in the lookup of its id; the other rows get past the lookup
    // and fail in the invocation itself. A required argument gives the same code whether it is
    // left out or passed as Missing().
    const Row rows[] = {
        {"an unknown name", [](const AutomationObject& d) { d.Get(L"NoSuchThing"); }, DISP_E_UNKNOWNNAME},
        {"a write of a read-only property", [](const AutomationObject& d) { d.Put(L"FullName", L"x"); }, DISP_E_MEMBERNOTFOUND},
        {"a write by value of a reference-only property", [](const AutomationObject& d) { d.Put(L"Container", 1L); },
         DISP_E_MEMBERNOTFOUND},
        {"a write by reference of a value property", [](const AutomationObject& d) { d.PutRef(L"Saved", nullptr); },
         DISP_E_MEMBERNOTFOUND},
        {"a method read as a property", [](const AutomationObject& d) { d.Get(L"Close"); }, DISP_E_MEMBERNOTFOUND},
        {"a property called as a method", [](const AutomationObject& d) { d.Call(L"FullName"); }, DISP_E_MEMBERNOTFOUND},
        {"a required argument left out", [](const AutomationObject& d) { d.Call(L"Rename"); }, DISP_E_PARAMNOTOPTIONAL},
        {"a required argument omitted", [](const AutomationObject& d) { d.Call(L"Rename", {Missing()}); }, DISP_E_PARAMNOTOPTIONAL},
        {"one argument too many", [](const AutomationObject& d) { d.Call(L"Rename", {L"a", L"b"}); }, DISP_E_BADPARAMCOUNT},
        {"a text that is no number", [](const AutomationObject& d) { d.Call(L"Close", {true, L"many"}); }, DISP_E_TYPEMISMATCH},
        {"a by-reference parameter passed by value", [](const AutomationObject& d) { d.Call(L"Show", {false}); }, DISP_E_TYPEMISMATCH},
    };
    for (const Row& row : rows) {
        // A plain try block is used instead of EXPECT_THROW because the code inside the exception
        // is what matters. The ADD_FAILURE is reached only when nothing was thrown.
        try {
            row.call(Doc());
            ADD_FAILURE() << row.what << ": no error";
        } catch (const _com_error& e) {
            EXPECT_EQ(row.expected, e.Error()) << row.what;
        }
    }
    try {
        // The collection holds three items and counts from 1, so 4 is the first index past its
        // end.
        AutomationObject(docs.Get()).Item(4);
        ADD_FAILURE() << "index 4 of 3";
    } catch (const _com_error& e) {
        EXPECT_EQ(DISP_E_BADINDEX, e.Error());
    }
}

// A host exception reaches the caller with its own code and description, also when the host
// defers filling in the description; failures without a description keep their code alone.
TEST_F(AutomationObjectTest, HostExceptionsCarryTheirDescription)
{
    struct Row {
        const char* what;
        HRESULT code;
        const wchar_t* description;
        // When true, the description is to be supplied only through the deferred fill-in, which
        // DispatchError must run before it reads the strings.
        bool deferred;
    };
    const Row rows[] = {
        {"immediate description", kWordError, L"This file is read-only.", false},
        {"deferred description", kWordError, L"The document is locked for editing.", true},
        {"a plain failure", E_ACCESSDENIED, L"", false},
    };
    // Save succeeds by itself, so a failure seen below comes from the script set by Fail.
    doc->Method(L"Save", {}, [](Call&) { return _variant_t(); });
    for (const Row& row : rows) {
        doc->Fail(L"Save", row.code, row.description, 1, row.deferred);
        try {
            // Taken as the workbook interface, not through Doc(), so that the GUID checked below
            // shows the interface id travelling from Query through Invoke into the error info.
            AutomationObject::Query(Unknown(doc), kIID_ExcelWorkbook).Call(L"Save");
            ADD_FAILURE() << row.what << ": no error";
        } catch (const _com_error& e) {
            EXPECT_EQ(row.code, e.Error()) << row.what;
            const _bstr_t description = e.Description();
            // A _bstr_t without text converts to a null pointer, which must not reach the wstring
            // comparison; the length test replaces it with an empty literal.
            EXPECT_EQ(std::wstring(row.description), description.length() ? static_cast<const wchar_t*>(description) : L"") << row.what;
            // The plain failure is expected to carry its code alone, so its GUID and source are
            // not checked.
            if (*row.description) {
                EXPECT_EQ(kIID_ExcelWorkbook, e.GUID_()) << row.what;
                EXPECT_EQ(_bstr_t(L"Document(Report.doc)"), e.Source()) << row.what;
            }
        }
        // Checked inside the loop, so each row also shows that the next call works again and that
        // no failure leaks into the following row.
        EXPECT_NO_THROW(Doc().Call(L"Save")) << row.what << ": the failure was scripted for one call";
    }
}

// A collection of texts (a file dialog's choices) is read whether the host declares its Item a
// method or a default property.
TEST_F(AutomationObjectTest, PlainValuesOfACollectionEitherFormOfItem)
{
    // This collection has Item as a method only and the next one through Collection. ItemValue
    // passes the method and property-get flags together, which lets one call serve both.
    const FakePtr asMethod = fakeoffice::MakeFake(journal, L"SelectedItems");
    asMethod->Method(L"Item", {Required(L"Index", VT_I4)}, [](Call& call) { return _variant_t(call.Long(0) == 1 ? L"C:\\a.ppt" : L""); });
    const FakePtr asProperty = fakeoffice::MakeFake(journal, L"Choices");
    asProperty->Collection([] { return std::vector<_variant_t>{_variant_t(L"C:\\b.ppt")}; },
                           [](Call& call) { return _variant_t(call.Long(0) == 1 ? L"C:\\b.ppt" : L""); });
    EXPECT_EQ(_variant_t(L"C:\\a.ppt"), AutomationObject(asMethod.Get()).ItemValue(1));
    EXPECT_EQ(_variant_t(L"C:\\b.ppt"), AutomationObject(asProperty.Get()).ItemValue(1));
    // The document fake was given no member called Item, so the call must throw.
    EXPECT_THROW(AutomationObject(doc.Get()).ItemValue(1), _com_error) << "an object without Item";
}

TEST_F(AutomationObjectTest, CollectionsByIndexNameAndEnumeration)
{
    const AutomationObject all(docs.Get());
    EXPECT_EQ(items[1].Get(), all.Item(2).Get());
    EXPECT_EQ(items[2].Get(), all.Item(L"C").Get());
    EXPECT_EQ(L"call Documents.Item(\"C\") -> C", LastLine());

    // Release returns the count that remains, so an AddRef and Release pair reads the reference
    // count without changing it.
    items[0]->AddRef();
    const ULONG before = items[0]->Release();
    // Plain pointers that hold no reference. They are only compared, and the fixture's items keep
    // the objects alive.
    std::vector<IDispatch*> visited;
    all.ForEach([&](const _variant_t& item) {
        visited.push_back(item.pdispVal);
        return true;
    });
    EXPECT_EQ((std::vector<IDispatch*>{items[0].Get(), items[1].Get(), items[2].Get()}), visited);
    items[0]->AddRef();
    EXPECT_EQ(before, items[0]->Release()) << "every enumerated item is released";

    visited.clear();
    // The first visit leaves one entry and returns true, the second leaves two and returns false,
    // so the third item must not be visited.
    all.ForEach([&](const _variant_t& item) {
        visited.push_back(item.pdispVal);
        return visited.size() < 2;
    });
    EXPECT_EQ(2u, visited.size());
}

TEST_F(AutomationObjectTest, QueryAnswersOnlyTheInterfacesTheObjectHas)
{
    const AutomationObject workbook = AutomationObject::Query(Unknown(doc), kIID_ExcelWorkbook, 0);
    // The workbook interface and the plain IDispatch of the fake are the same pointer, as expected
    // of a dual interface.
    EXPECT_EQ(doc.Get(), workbook.Get());
    EXPECT_EQ(kIID_ExcelWorkbook, workbook.Iid());
    EXPECT_EQ(0u, workbook.Locale());
    try {
        AutomationObject::Query(Unknown(doc), kIID_WordApplication);
        ADD_FAILURE() << "a document is no application";
    } catch (const _com_error& e) {
        EXPECT_EQ(E_NOINTERFACE, e.Error());
    }
    // A null object is no error: it gives an empty wrapper before any interface is asked for.
    EXPECT_FALSE(AutomationObject::Query(nullptr, kIID_WordApplication));
}

// The Office objects belong to the host's UI thread: a call from another thread (an add-in's
// connector thread) is refused, and the refusal is in the journal.
TEST_F(AutomationObjectTest, CallsFromAnotherThreadAreRefused)
{
    // Starts as S_OK, so the comparison fails if the other thread's call was let through.
    HRESULT seenByThread = S_OK;
    const AutomationObject d = Doc();
    // The wrapper is used directly, without marshalling, so the call really reaches the object on
    // the wrong thread. The exception must be caught inside the lambda, since one that left the
    // thread function would end the process.
    std::thread other([&] {
        try {
            d.Get(L"FullName");
        } catch (const _com_error& e) {
            seenByThread = e.Error();
        }
    });
    // Joining first makes the thread's write to seenByThread visible and final before it is read.
    other.join();
    EXPECT_EQ(RPC_E_WRONG_THREAD, seenByThread);
    EXPECT_TRUE(journal->Contains(L"refused call on Document(Report.doc)"));
    // The refusal must leave the object usable from its own thread.
    EXPECT_NO_THROW(d.Get(L"FullName"));
}

}  // namespace
