/*
 * Simulates an Office host for testing add-ins: it builds fake automation objects for an
 * application and its documents, fires the host's events and keeps a journal. Impl holds the
 * shared state, and the fakes' handlers call back into it through raw pointers. Calls through the
 * object model raise errors, while the user's actions mostly return true or false. Both paths fire
 * the before-events and then meet in Write and Remove. Dialog answers wait in queues, so a test
 * must script them before the action that needs them. Dispose is a separate, final step.
 */
#include "OfficeModel.h"

#include <algorithm>
#include <map>

#include "DocumentFile.h"

using lumivale::ComPtr;

namespace fakeoffice {

namespace {

// Errors the hosts raise as exceptions with a description.
const HRESULT kCommandFailed = static_cast<HRESULT>(0x800A1066);
// Raised both for a missing member of the documents collection and for an active document or
// window asked for when nothing is open.
const HRESULT kNoDocument = static_cast<HRESULT>(0x800A1098);
const HRESULT kDocumentProtected = static_cast<HRESULT>(0x800A11FD);  // Word's error 4605

// A Save As answer that fails the dialog: this character, then the error's description.
const wchar_t kErrorAnswer = L'\x1';

// Add picks one of these by whether the opened file was a compound file. Afterwards the number is
// only remembered and reported: Write marks its content as compound whatever the format is.
const long kWordFormatDocument = 0;
const long kWordFormatForeign = 6;  // rich text
const long kExcelWorkbookNormal = -4143;
const long kExcelForeign = -4158;   // text
const long kPowerPointFormat = 1;   // presentation

// Event ids of the application events (the hosts' own numbering).
namespace word {
// FireApp sends DocumentChange and Quit to both of Word's event interfaces, the other Word events
// to the second one alone.
const DISPID Quit = 2, DocumentChange = 3, DocumentOpen = 4, DocumentBeforeClose = 6, DocumentBeforeSave = 8, NewDocument = 9,
             WindowActivate = 10;
}
namespace excel {
const DISPID SheetChange = 0x61C, NewWorkbook = 0x61D, WorkbookOpen = 0x61F, WorkbookActivate = 0x620, WorkbookDeactivate = 0x621,
             WorkbookBeforeClose = 0x622, WorkbookBeforeSave = 0x623;
}
namespace powerpoint {
const DISPID PresentationClose = 2004, PresentationSave = 2005, PresentationOpen = 2006, NewPresentation = 2007,
             WindowActivate = 2009, WindowDeactivate = 2010, PresentationBeforeSave = 2018;
}

// An event of the application with one document argument.
struct DocumentEvent {
    // The id and the name travel together to FireApp. TraitsOf leaves them as 0 and null for
    // Outlook.
    DISPID id;
    const wchar_t* name;
};

// What differs between the hosts as plain data, so that most of the model needs no switch on the
// kind. TraitsOf fills it by position: a new field must be added at the same place in all four
// tables.
struct Traits {
    HostKind kind;
    const wchar_t* exe;
    const wchar_t* registry;
    const wchar_t* appName;
    const wchar_t* appIid;
    const wchar_t* documentIid;  // null: plain IDispatch
    const wchar_t* eventsIid;
    const wchar_t* events2Iid;   // Word's second application events interface
    const wchar_t* collection;
    const wchar_t* active;
    // Joined with a running number by NewDocument: the first new Word document is "Document1", the
    // next "Document2".
    const wchar_t* newPrefix;
    const wchar_t* documentKind;
    // Appended by SaveAsFromModel when the file name it was given has no dot.
    const wchar_t* extension;
    const wchar_t* mainStream;
    // Handed to WriteDocument, which returns the temporary file it went through; the journal's
    // "saved" entry names that file.
    const wchar_t* tempPattern;
    // The host's usual way to put the new file in place of the old one. The setting saveInPlace
    // overrides it in Write.
    ReplaceStyle replace;
    const wchar_t* menuBar;
    // Extra control ids for StandardMenu. PowerPoint's single one, 5958, is also one of the two
    // ids that Click treats as Send To.
    std::vector<long> extraFileIds;
    DocumentEvent opened;
    DocumentEvent created;
};

// The tables are static, so the returned reference stays good for the life of the process; Impl
// keeps it as a member. A kind that is not Word, Excel or PowerPoint gets Outlook's table.
const Traits& TraitsOf(HostKind kind)
{
    static const Traits word = {HostKind::Word, L"WINWORD.EXE", L"Word", L"Microsoft Word",
                                L"{00020970-0000-0000-C000-000000000046}", nullptr,
                                L"{000209F7-0000-0000-C000-000000000046}", L"{000209FE-0000-0000-C000-000000000046}",
                                L"Documents", L"ActiveDocument", L"Document", L"Document", L".doc", L"WordDocument",
                                L"~WRL%04X.tmp", ReplaceStyle::RenameAside, L"Menu Bar",
                                {224, 3621, 287, 9377, 4387, 7226, 7227},
                                {word::DocumentOpen, L"DocumentOpen"}, {word::NewDocument, L"NewDocument"}};
    static const Traits excel = {HostKind::Excel, L"EXCEL.EXE", L"Excel", L"Microsoft Excel",
                                 L"{000208D5-0000-0000-C000-000000000046}", L"{000208DA-0000-0000-C000-000000000046}",
                                 L"{00024413-0000-0000-C000-000000000046}", nullptr, L"Workbooks", L"ActiveWorkbook", L"Book",
                                 L"Workbook", L".xls", L"Workbook", L"%08X", ReplaceStyle::ReplaceFile, L"Worksheet Menu Bar", {},
                                 {excel::WorkbookOpen, L"WorkbookOpen"}, {excel::NewWorkbook, L"NewWorkbook"}};
    static const Traits powerPoint = {HostKind::PowerPoint, L"POWERPNT.EXE", L"PowerPoint", L"Microsoft PowerPoint",
                                      L"{91493442-5A91-11CF-8700-00AA0060263B}", L"{9149349D-5A91-11CF-8700-00AA0060263B}",
                                      L"{914934C2-5A91-11CF-8700-00AA0060263B}", nullptr, L"Presentations",
                                      L"ActivePresentation", L"Presentation", L"Presentation", L".ppt", L"PowerPoint Document",
                                      L"PPT%04X.tmp", ReplaceStyle::MoveReplacing, L"Menu Bar", {5958},
                                      {powerpoint::PresentationOpen, L"PresentationOpen"},
                                      {powerpoint::NewPresentation, L"NewPresentation"}};
    static const Traits outlook = {HostKind::Outlook, L"OUTLOOK.EXE", L"Outlook", L"Outlook", nullptr, nullptr,
                                   L"{0006304E-0000-0000-C000-000000000046}", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, ReplaceStyle::MoveReplacing, nullptr, {}, {0, nullptr}, {0, nullptr}};
    switch (kind) {
    case HostKind::Word:
        return word;
    case HostKind::Excel:
        return excel;
    case HostKind::PowerPoint:
        return powerPoint;
    default:
        return outlook;
    }
}

// Makes a by-reference argument through which an event sink writes its answer. The VARIANT only
// points at the target, so the variable must outlive the Fire call, and the caller reads the
// answer from the variable afterwards.
VARIANT BoolRef(VARIANT_BOOL& target)
{
    VARIANT v;
    v.vt = VT_BOOL | VT_BYREF;
    v.pboolVal = &target;
    return v;
}

// Resolves a relative path against the current directory, whether or not the file exists.
std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 2];
    const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    // For a buffer that is too small the function returns the size it needs, which is not below
    // the 520 characters offered here. Both that case and 0 (failure) fall back to the path as
    // given.
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : path;
}

// Brings a property's value to the type the property was declared with. The text "12" for
// TypeNumber becomes the integer 12, while "abc" raises a type mismatch. A type number outside the
// table is refused as an invalid argument before any conversion.
_variant_t Coerce(const _variant_t& value, long type)
{
    static const std::map<long, VARTYPE> types = {
        {TypeNumber, VT_I4}, {TypeBoolean, VT_BOOL}, {TypeDate, VT_DATE}, {TypeString, VT_BSTR}, {TypeFloat, VT_R8}};
    const auto found = types.find(type);
    if (found == types.end())
        InvalidArgument();
    _variant_t converted;
    if (FAILED(::VariantChangeType(&converted, const_cast<_variant_t*>(&value), 0, found->second)))
        Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
    return converted;
}

}  // namespace

const wchar_t* ExecutableName(HostKind kind) { return TraitsOf(kind).exe; }
const wchar_t* RegistryName(HostKind kind) { return TraitsOf(kind).registry; }

// Accepts a bare name or a full path, since FileOf takes the last part. When no host matches, kind
// keeps the value the caller gave it, so the result must be checked first.
bool HostFromExecutable(const std::wstring& name, HostKind& kind)
{
    for (HostKind k : {HostKind::Word, HostKind::Excel, HostKind::PowerPoint, HostKind::Outlook})
        if (SameText(FileOf(name), TraitsOf(k).exe)) {
            kind = k;
            return true;
        }
    return false;
}

// The handlers of the fakes capture this object, Doc and Prop by raw pointer. Impl must therefore
// stay at one address, and documents and properties must stay allocated for as long as a fake can
// still be called.
struct OfficeModel::Impl {
    // One custom property. The automation object is made by PropObject at the first request and
    // then reused, so repeated requests for the property give the same object.
    struct Prop {
        std::wstring name;
        // Fixed at creation; later writes to Value are converted to it by Coerce.
        long type;
        _variant_t value;
        FakePtr object;
    };
    // One document with its fakes. The handlers read these fields at the time of the call, so a
    // change of name, text or flags shows at once in objects that an add-in already holds.
    struct Doc {
        FakePtr object;
        FakePtr window;
        FakePtr custom;
        FakePtr builtIn;
        // Set by OpenEmbedded alone; the Container property raises an error unless the document is
        // marked as embedded.
        FakePtr container;
        FakePtr sheet, range;  // Excel: the worksheet and the cell that the user's edits change
        // An empty folder is the mark of a document that has not been saved yet (see IsNew).
        std::wstring folder, name, text;
        bool saved = true;
        bool readOnly = false;
        bool embedded = false;
        bool web = false;  // opened from a web address: its full name joins with "/"
        long format = 0;
        long kind = 0;
        // How many more times a write of true to the Saved property is swallowed, leaving the
        // document changed.
        int keepDirty = 0;
        // Counts the writes made through this Doc, starting from 0 at each open.
        long revision = 0;
        long protection = -1;      // Word's ProtectionType: -1 none
        long trackedChanges = 0;   // Word's Revisions.Count
        // Points into allProps. The order here is the order of the 1-based index that an add-in
        // uses.
        std::vector<Prop*> customProps;
        // Keyed by the property's index. A missing key means that the property has no value, and
        // reading it raises an error.
        std::map<long, _variant_t> builtInValues;
        std::map<long, FakePtr> builtInObjects;
        ComPtr<IStorage> file;  // the host's hold on the document's compound file while it is open
        // A document "b.doc" in folder "C:\a" gives "C:\a\b.doc"; a new one has no folder and
        // gives just its name.
        std::wstring FullName() const { return folder.empty() ? name : folder + (web ? L"/" : L"\\") + name; }
    };

    // Word, Excel and PowerPoint keep a document's compound file open (read, others may not write)
    // from the open to the close, reading the document through it and letting go of it only for the
    // moment of a save: its release marks the close. Null for a file in another format.
    static ComPtr<IStorage> HoldFile(const std::wstring& path)
    {
        // The result code is not looked at: any failure, a missing file included, leaves the
        // pointer null. OpenDocument then reads by path, and that is where a missing file is
        // reported.
        ComPtr<IStorage> file;
        ::StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, file.Put());
        return file;
    }

    HostKind kind;
    const Traits& traits;
    std::shared_ptr<Journal> journal;
    HostSettings settings;
    FakePtr app;
    FakePtr documents;
    // Built from journal and traits, so it must stay declared after them: members are initialised
    // in the order of declaration, not in that of the constructor's list.
    CommandBarModel bars;
    // Parsed once by the constructor; IID_NULL stands for an interface this host does not have.
    IID eventsIid, events2Iid, documentIid;
    // Removing a closed document from this list would leave the handlers of its fakes with a
    // dangling Doc pointer. Dispose also walks this list to reach the closed ones.
    std::vector<std::unique_ptr<Doc>> allDocs;  // closed ones stay (disconnected)
    // Keeps deleted properties as well, because their objects may still be held and point back at
    // them.
    std::vector<std::unique_ptr<Prop>> allProps;
    // The open documents in the order they were opened. It gives the collection its 1-based index,
    // and Remove activates its last entry.
    std::vector<Doc*> docs;
    // Null or an entry of docs. Change it through SetActive, which fires the events that belong to
    // the change.
    Doc* active = nullptr;
    int newCount = 0;
    // One entry for each Save As dialog to come. An empty text is Cancel, and a text that begins
    // with kErrorAnswer makes the dialog fail.
    std::deque<std::wstring> saveAsAnswers;
    std::deque<bool> sendAnswers;  // PowerPoint's Send To: true saves for the mail
    // What Word keeps inside a file and the fake's files do not hold: by full path.
    std::map<std::wstring, long> fileProtection, fileTrackedChanges;
    // Scripted failures and holds of documents not open yet, given to them at their open.
    struct FileBehaviour {
        // Describes either a failure (code, description and times) or, when holdEvent is not
        // empty, a hold.
        std::wstring path, member;
        HRESULT code;
        std::wstring description;
        // For the member "Open" this counts the failures left: 0 is skipped, and a negative number
        // is not counted down, so it fails at every open.
        int times;
        std::wstring holdEvent;
        bool holdAfter;
    };
    std::vector<FileBehaviour> fileBehaviours;
    std::vector<FakePtr> others;  // dialogs, options, templates: disposed at the end
    FakePtr normalTemplate;       // Word's Normal template

    // The parameter j is moved into the member first, so the bars are built from the member
    // journal and not from the emptied parameter.
    Impl(HostKind k, std::shared_ptr<Journal> j, const HostSettings& s)
        : kind(k), traits(TraitsOf(k)), journal(std::move(j)), settings(s),
          bars(journal, traits.menuBar ? traits.menuBar : L"Menu Bar", StandardMenu(traits.extraFileIds), s.firstCookie)
    {
        eventsIid = ParseIid(traits.eventsIid);
        events2Iid = traits.events2Iid ? ParseIid(traits.events2Iid) : IID_NULL;
        documentIid = traits.documentIid ? ParseIid(traits.documentIid) : IID_NULL;
    }

    // Makes a fake that belongs to no document and records it, so that Dispose reaches it at the
    // end.
    FakePtr Other(const std::wstring& name)
    {
        others.push_back(MakeFake(journal, name));
        return others.back();
    }

    // ---- booleans as each host reports them
    _variant_t HostBool(bool value) const
    {
        // PowerPoint's object model reports truth as a number, -1 or 0, where the other hosts
        // report a real boolean.
        if (kind == HostKind::PowerPoint)
            return _variant_t(value ? -1L : 0L);
        return _variant_t(value);
    }
    // Goes through an integer so that both forms from HostBool are understood: VARIANT_TRUE
    // becomes -1, and a plain 1 counts as true too. A value that has no numeric form raises a type
    // mismatch.
    static bool IsTrue(const _variant_t& value)
    {
        _variant_t v;
        if (FAILED(::VariantChangeType(&v, const_cast<_variant_t*>(&value), 0, VT_I4)))
            Raise(DISP_E_TYPEMISMATCH);
        return v.lVal != 0;
    }

    // ---- events
    void FireApp(DISPID id, const wchar_t* name, std::vector<VARIANT> args, bool both = false)
    {
        // Word's events go to the second interface unless both are asked for; then the first
        // interface hears the event before the second. The other hosts have one interface and
        // ignore the flag.
        const IID& iid = kind == HostKind::Word && !both ? events2Iid : eventsIid;
        app->Fire(iid, id, name, args);
        if (both && kind == HostKind::Word)
            app->Fire(events2Iid, id, name, args);
    }
    // Tells the add-in of a change of the active document in the host's own order. Excel and
    // PowerPoint first deactivate the previous document and then activate the new one, each step
    // skipped when its document is null. Word has no deactivation here and sends DocumentChange
    // without arguments, then WindowActivate.
    void FireActivated(Doc* doc, Doc* previous)
    {
        switch (kind) {
        case HostKind::Word:
            FireApp(word::DocumentChange, L"DocumentChange", {}, true);
            if (doc)
                FireApp(word::WindowActivate, L"WindowActivate", {AsVariant(doc->object), AsVariant(doc->window)});
            break;
        case HostKind::Excel:
            if (previous)
                FireApp(excel::WorkbookDeactivate, L"WorkbookDeactivate", {AsVariant(previous->object)});
            if (doc)
                FireApp(excel::WorkbookActivate, L"WorkbookActivate", {AsVariant(doc->object)});
            break;
        case HostKind::PowerPoint:
            if (previous)
                FireApp(powerpoint::WindowDeactivate, L"WindowDeactivate", {AsVariant(previous->object), AsVariant(previous->window)});
            if (doc)
                FireApp(powerpoint::WindowActivate, L"WindowActivate", {AsVariant(doc->object), AsVariant(doc->window)});
            break;
        default:
            break;
        }
    }
    void SetActive(Doc* doc)
    {
        Doc* previous = active;
        // Set before the events go out, so a sink that asks for the active document inside its
        // handler already gets the new one. Activating the document that is active already fires
        // nothing.
        active = doc;
        if (doc != previous)
            FireActivated(doc, previous);
    }
    // True when a sink cancelled.
    bool FireBeforeSave(Doc& d, bool saveAsUI)
    {
        // Both flags live here because the arguments point at them while the event runs. What a
        // sink writes into ui is not read back; only cancel decides the result.
        VARIANT_BOOL ui = saveAsUI ? VARIANT_TRUE : VARIANT_FALSE;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        switch (kind) {
        case HostKind::Word:
            FireApp(word::DocumentBeforeSave, L"DocumentBeforeSave", {AsVariant(d.object), BoolRef(ui), BoolRef(cancel)});
            break;
        case HostKind::Excel:
            // Excel gets the Save As flag by value, where Word gets it by reference. PowerPoint is
            // not told of it at all.
            FireApp(excel::WorkbookBeforeSave, L"WorkbookBeforeSave", {AsVariant(d.object), _variant_t(saveAsUI), BoolRef(cancel)});
            break;
        case HostKind::PowerPoint:
            FireApp(powerpoint::PresentationBeforeSave, L"PresentationBeforeSave", {AsVariant(d.object), BoolRef(cancel)});
            break;
        default:
            break;
        }
        if (cancel != VARIANT_FALSE)
            journal->Add(L"save of " + d.name + L" cancelled by an add-in");
        return cancel != VARIANT_FALSE;
    }
    // True when a sink cancelled. The callers write the journal entry themselves, since a cancel
    // stops Close but not Quit.
    bool FireBeforeClose(Doc& d)
    {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        switch (kind) {
        case HostKind::Word:
            FireApp(word::DocumentBeforeClose, L"DocumentBeforeClose", {AsVariant(d.object), BoolRef(cancel)});
            break;
        case HostKind::Excel:
            FireApp(excel::WorkbookBeforeClose, L"WorkbookBeforeClose", {AsVariant(d.object), BoolRef(cancel)});
            break;
        case HostKind::PowerPoint:
            // This event carries no cancel argument, so for PowerPoint the result is false
            // whatever the add-in does.
            FireApp(powerpoint::PresentationClose, L"PresentationClose", {AsVariant(d.object)});
            break;
        default:
            break;
        }
        return cancel != VARIANT_FALSE;
    }

    // ---- documents
    Doc* DocOf(FakeObject* object) const
    {
        // Compares object identity among the open documents only; the object of a closed document
        // is no longer found.
        for (Doc* d : docs)
            if (d->object.Get() == object)
                return d;
        return nullptr;
    }
    Doc& Require(FakeObject* object) const
    {
        // The check for documents handed in by the caller. It throws a standard exception and not
        // a host error, because a wrong object here is a mistake in the calling code.
        Doc* d = DocOf(object);
        if (!d)
            throw std::invalid_argument("not an open document");
        return *d;
    }

    void MarkChanged(Doc& d) { d.saved = false; }

    // Creates the document and puts it in docs, but fires no event and does not activate it;
    // callers do that once they have set the rest of its fields. Content is null for new, embedded
    // and web documents.
    Doc* Add(const std::wstring& path, const DocumentContent* content, bool readOnly)
    {
        allDocs.push_back(std::make_unique<Doc>());
        Doc* d = allDocs.back().get();
        d->folder = FolderOf(path);
        d->name = FileOf(path);
        d->readOnly = readOnly;
        d->format = kind == HostKind::Word ? kWordFormatDocument : kind == HostKind::Excel ? kExcelWorkbookNormal : kPowerPointFormat;
        if (content) {
            d->text = content->text;
            // A file that was not a compound one gets the host's foreign format, 0 for PowerPoint.
            // With null content the normal format from above stays.
            if (!content->compound)
                d->format = kind == HostKind::Word ? kWordFormatForeign : kind == HostKind::Excel ? kExcelForeign : 0;
            // NewProp does not mark the document as changed, so a document just opened still
            // counts as saved.
            for (const StoredProperty& p : content->custom)
                NewProp(*d, p.name, p.type, p.value);
            // Built-in properties are stored under their index written as text: Write stores index
            // 12 as "12", and this turns it back into 12. A name that is not a number makes stol
            // throw.
            for (const StoredProperty& p : content->builtIn)
                d->builtInValues[std::stol(p.name)] = p.value;
        }
        // Must come after the name is set, because the fakes are labelled with it as they are
        // made.
        Build(*d);
        docs.push_back(d);
        return d;
    }

    // Does not look for duplicate names; the collection's Add method does that before it calls
    // this. Each Prop has its own allocation, so the pointers stay valid while allProps grows.
    Prop* NewProp(Doc& d, const std::wstring& name, long type, const _variant_t& value)
    {
        allProps.push_back(std::make_unique<Prop>());
        Prop* p = allProps.back().get();
        p->name = name;
        p->type = type;
        p->value = value;
        d.customProps.push_back(p);
        return p;
    }

    FakePtr PropObject(Doc& d, Prop* p)
    {
        if (p->object)
            return p->object;
        p->object = MakeFake(journal, L"DocumentProperty(" + p->name + L")");
        Doc* doc = &d;
        p->object->Property(L"Name", [p](Call&) { return _variant_t(p->name.c_str()); })
            .Property(L"Type", [p](Call&) { return _variant_t(p->type); })
            .Property(L"LinkToContent", [](Call&) { return _variant_t(false); })
            .Property(L"Value", [p](Call&) { return p->value; },
                      [this, doc, p](Call&, const _variant_t& v) {
                          // Converted before the document is marked: a refused value raises here
                          // and leaves both the old value and the saved state alone.
                          p->value = Coerce(v, p->type);
                          MarkChanged(*doc);
                      })
            .Method(L"Delete", {}, [this, doc, p](Call&) {
                auto& list = doc->customProps;
                // Later properties move down by one: after the first of three is deleted, the
                // former second answers to index 1. The Prop itself stays in allProps, since its
                // own handler is still running.
                list.erase(std::remove(list.begin(), list.end(), p), list.end());
                MarkChanged(*doc);
                p->object->Disconnect();
                return _variant_t();
            });
        return p->object;
    }

    FakePtr BuiltInObject(Doc& d, const BuiltInProperty& b)
    {
        // A reference into the map, so the new fake is cached by the assignment below. It stays
        // valid when entries for other properties are added.
        FakePtr& object = d.builtInObjects[b.index];
        if (object)
            return object;
        object = MakeFake(journal, L"DocumentProperty(" + std::wstring(b.name) + L")");
        Doc* doc = &d;
        const long index = b.index, type = b.type;
        // The description is captured by copy; the handler does not depend on the caller's
        // BuiltInProperty staying alive.
        object->Property(L"Name", [b](Call&) { return _variant_t(b.name); })
            .Property(L"Type", [type](Call&) { return _variant_t(type); })
            .Property(L"Value",
                      [doc, index](Call&) {
                          auto found = doc->builtInValues.find(index);
                          // A built-in property without a value is still listed and has a name and
                          // a type, but reading its value fails. Callers have to expect the error
                          // until a write or a save supplies a value.
                          if (found == doc->builtInValues.end())
                              Raise(E_FAIL, L"Unspecified error");
                          return found->second;
                      },
                      [this, doc, index, type](Call&, const _variant_t& v) {
                          doc->builtInValues[index] = Coerce(v, type);
                          MarkChanged(*doc);
                      });
        return object;
    }

    // One builder for both collections. They differ in how an index is read and in that only the
    // custom one can grow.
    FakePtr MakeProperties(Doc& d, bool custom)
    {
        Doc* doc = &d;
        FakePtr list = MakeFake(journal, (custom ? L"CustomDocumentProperties(" : L"BuiltInDocumentProperties(") + d.name + L")");
        list->AnswerAs(ParseIid(L"{2DF8D04D-5BFA-101B-BDE5-00AA0044DE52}"));
        list->Property(L"Count", [doc, custom](Call&) {
            return _variant_t(static_cast<long>(custom ? doc->customProps.size() : BuiltInProperties().size()));
        });
        list->Collection(
            [this, doc, custom] {
                // A snapshot: properties added or deleted while a caller enumerates do not change
                // the list it is walking. The property objects are made here on demand.
                std::vector<_variant_t> all;
                if (custom)
                    for (Prop* p : doc->customProps)
                        all.push_back(AsVariant(PropObject(*doc, p)));
                else
                    for (const BuiltInProperty& b : BuiltInProperties())
                        all.push_back(AsVariant(BuiltInObject(*doc, b)));
                return all;
            },
            [this, doc, custom](Call& call) {
                const _variant_t index = call.Value(0);
                if (custom) {
                    if (index.vt == VT_BSTR) {
                        for (Prop* p : doc->customProps)
                            if (SameText(p->name, index.bstrVal))
                                return AsVariant(PropObject(*doc, p));
                        InvalidArgument();
                    }
                    // Numbers count from 1. With two properties, 1 gives the first and 2 the
                    // second, while 0 and 3 are refused.
                    const long i = call.Long(0);
                    if (i < 1 || i > static_cast<long>(doc->customProps.size()))
                        InvalidArgument();
                    return AsVariant(PropObject(*doc, doc->customProps[i - 1]));
                }
                // A number is compared with the property's own index and not with its position in
                // the table.
                for (const BuiltInProperty& b : BuiltInProperties())
                    if (index.vt == VT_BSTR ? SameText(b.name, index.bstrVal) : b.index == call.Long(0))
                        return AsVariant(BuiltInObject(*doc, b));
                InvalidArgument();
            });
        if (custom)
            list->Method(L"Add",
                         {Required(L"Name", VT_BSTR), Required(L"LinkToContent", VT_BOOL), Optional(L"Type"), Optional(L"Value"),
                          Optional(L"LinkSource")},
                         [this, doc](Call& call) {
                             const std::wstring name = call.Text(0);
                             // Properties linked to the document's content are not modelled, so a
                             // true LinkToContent is refused together with an empty name.
                             if (name.empty() || call.Bool(1))
                                 InvalidArgument();
                             // Names are unique under SameText. The lookup by name returns the
                             // first match, so a second property of the same name could not be
                             // reached.
                             for (Prop* p : doc->customProps)
                                 if (SameText(p->name, name))
                                     InvalidArgument();
                             // Without a Type the property holds text, so a value of 42 is stored
                             // as "42".
                             const long type = call.Long(2, TypeString);
                             // The value is converted before NewProp runs, so a value that does
                             // not fit raises without leaving a half-made property in the list.
                             Prop* p = NewProp(*doc, name, type, Coerce(call.Value(3), type));
                             MarkChanged(*doc);
                             return AsVariant(PropObject(*doc, p));
                         });
        return list;
    }

    // Makes the document's fakes and wires their handlers to the Doc. Add calls it once for each
    // document; later changes go into the Doc's fields, and the objects need not be built again.
    void Build(Doc& d)
    {
        Doc* doc = &d;
        d.object = MakeFake(journal, std::wstring(traits.documentKind) + L"(" + d.name + L")");
        if (!::IsEqualIID(documentIid, IID_NULL))
            d.object->AnswerAs(documentIid);
        d.custom = MakeProperties(d, true);
        d.builtIn = MakeProperties(d, false);
        d.window = MakeFake(journal, L"Window(" + d.name + L")");
        FakePtr view = MakeFake(journal, L"View(" + d.name + L")");
        view->Value(L"Type", 1L);
        d.window->Property(L"Caption", [doc](Call&) { return _variant_t(doc->name.c_str()); })
            .Property(L"View", [view](Call&) { return AsVariant(view); })
            .Value(L"WindowState", 0L)
            .Method(L"Activate", {}, [this, doc](Call&) {
                SetActive(doc);
                return _variant_t();
            });
        FakePtr windows = MakeFake(journal, L"Windows(" + d.name + L")");
        // Each document has exactly one window here, so the count is fixed and 1 is the sole index
        // accepted.
        windows->Value(L"Count", 1L, Write::None)
            .Collection([doc] { return std::vector<_variant_t>{AsVariant(doc->window)}; },
                        [doc](Call& call) {
                            if (call.Long(0) != 1)
                                InvalidArgument();
                            return AsVariant(doc->window);
                        });
        d.object->Property(L"Name", [doc](Call&) { return _variant_t(doc->name.c_str()); })
            .Property(L"FullName", [doc](Call&) { return _variant_t(doc->FullName().c_str()); })
            .Property(L"Path", [doc](Call&) { return _variant_t(doc->folder.c_str()); })
            .Property(L"Saved", [this, doc](Call&) { return HostBool(doc->saved); },
                      [this, doc](Call&, const _variant_t& v) {
                          const bool saved = IsTrue(v);
                          // With keepDirty at 2, the first two attempts to set Saved to true are
                          // journaled and change nothing, and the third works. Setting it to false
                          // takes effect at once and uses up none of the count.
                          if (saved && doc->keepDirty > 0) {
                              --doc->keepDirty;
                              journal->Add(doc->name + L" stays changed");
                              return;
                          }
                          doc->saved = saved;
                      })
            .Property(L"ReadOnly", [this, doc](Call&) { return HostBool(doc->readOnly); })
            .Property(L"Container",
                      [doc](Call&) {
                          if (!doc->embedded)
                              Raise(kCommandFailed, L"This property is available only for an embedded document.");
                          return AsVariant(doc->container);
                      })
            .Property(L"Application", [this](Call&) { return AsVariant(app); })
            .Property(L"Parent", [this](Call&) { return AsVariant(app); })
            .Property(L"CustomDocumentProperties",
                      [this, doc](Call&) {
                          if (kind == HostKind::Excel)
                              MarkChanged(*doc);  // Excel counts reading its properties as a change
                          return AsVariant(doc->custom);
                      })
            .Property(L"BuiltInDocumentProperties", [doc](Call&) { return AsVariant(doc->builtIn); })
            .Property(L"Windows", [windows](Call&) { return AsVariant(windows); })
            .Method(L"Activate", {}, [this, doc](Call&) {
                SetActive(doc);
                return _variant_t();
            })
            .Method(L"Save", {}, [this, doc](Call&) {
                SaveFromModel(*doc);
                return _variant_t();
            });
        switch (kind) {
        case HostKind::Word:
            d.object->Property(L"SaveFormat", [doc](Call&) { return _variant_t(doc->format); })
                .Property(L"Kind", [doc](Call&) { return _variant_t(doc->kind); }, [doc](Call& c, const _variant_t& v) {
                    doc->kind = static_cast<long>(_variant_t(v));
                })
                .Property(L"ActiveWindow", [doc](Call&) { return AsVariant(doc->window); })
                .Property(L"ProtectionType", [doc](Call&) { return _variant_t(doc->protection); })
                .Method(L"AcceptAllRevisions", {},
                        [doc](Call&) {
                            // Accepting changes alters the document, but only if there were some;
                            // with none the saved state stays as it was.
                            if (doc->trackedChanges > 0)
                                doc->saved = false;
                            doc->trackedChanges = 0;
                            return _variant_t();
                        })
                .Method(L"Merge",
                        {Required(L"FileName", VT_BSTR), Optional(L"MergeTarget"), Optional(L"DetectFormatChanges"),
                         Optional(L"UseFormattingFrom"), Optional(L"AddToRecentFiles")},
                        [this, doc](Call& call) {
                            MergeInto(*doc, call.Text(0), call.Long(1, 0));
                            return _variant_t();
                        })
                .Method(L"SaveAs",
                        {Optional(L"FileName"), Optional(L"FileFormat"), Optional(L"LockComments"), Optional(L"Password"),
                         Optional(L"AddToRecentFiles"), Optional(L"WritePassword"), Optional(L"ReadOnlyRecommended"),
                         Optional(L"EmbedTrueTypeFonts"), Optional(L"SaveNativePictureFormat"), Optional(L"SaveFormsData"),
                         Optional(L"SaveAsAOCELetter"), Optional(L"Encoding"), Optional(L"InsertLineBreaks"),
                         Optional(L"AllowSubstitutions"), Optional(L"LineEnding"), Optional(L"AddBiDiMarks")},
                        [this, doc](Call& call) {
                            // Left-out arguments fall back to the document's own name and format.
                            // For an open "C:\a\b.doc" the name "b.doc" is then resolved against
                            // its folder, which gives the same file again.
                            SaveAsFromModel(*doc, call.Text(0, doc->name), call.Long(1, doc->format));
                            return _variant_t();
                        })
                .Method(L"Close", {Optional(L"SaveChanges"), Optional(L"OriginalFormat"), Optional(L"RouteDocument")},
                        [this, doc](Call& call) {
                            // CloseFromModel takes Word's numbers: -1 saves, 0 discards and -2,
                            // used when the argument is missing, prompts.
                            CloseFromModel(*doc, call.Has(0) ? call.Long(0) : -2);
                            return _variant_t();
                        });
            {
                // The extra block confines this variable: C++ does not let the case labels below
                // jump over an initialised variable in the same scope.
                FakePtr revisions = MakeFake(journal, L"Revisions(" + d.name + L")");
                revisions->Property(L"Count", [doc](Call&) { return _variant_t(doc->trackedChanges); });
                d.object->Property(L"Revisions", [revisions](Call&) { return AsVariant(revisions); });
            }
            break;
        case HostKind::Excel:
            // A single sheet with a single cell is enough for the SheetChange event, which passes
            // both as arguments.
            d.sheet = MakeFake(journal, L"Worksheet(Sheet1)");
            d.sheet->Value(L"Name", L"Sheet1", Write::None).Property(L"Parent", [doc](Call&) { return AsVariant(doc->object); });
            d.range = MakeFake(journal, L"Range($A$1)");
            d.range->Value(L"Address", L"$A$1", Write::None)
                .Property(L"Worksheet", [doc](Call&) { return AsVariant(doc->sheet); })
                .Property(L"Parent", [doc](Call&) { return AsVariant(doc->sheet); });
            d.object->Property(L"FileFormat", [doc](Call&) { return _variant_t(doc->format); })
                .Property(L"BuiltinDocumentProperties", [doc](Call&) { return AsVariant(doc->builtIn); })
                .Method(L"SaveAs",
                        {Optional(L"Filename"), Optional(L"FileFormat"), Optional(L"Password"), Optional(L"WriteResPassword"),
                         Optional(L"ReadOnlyRecommended"), Optional(L"CreateBackup"), Optional(L"AccessMode"),
                         Optional(L"ConflictResolution"), Optional(L"AddToMru"), Optional(L"TextCodepage"),
                         Optional(L"TextVisualLayout"), Optional(L"Local")},
                        [this, doc](Call& call) {
                            SaveAsFromModel(*doc, call.Text(0, doc->name), call.Long(1, doc->format));
                            return _variant_t();
                        })
                .Method(L"Close", {Optional(L"SaveChanges"), Optional(L"Filename"), Optional(L"RouteWorkbook")},
                        [this, doc](Call& call) {
                            // Excel's flag is a boolean, so it is translated into the numbers
                            // CloseFromModel knows: true to -1, false to 0 and missing to -2.
                            CloseFromModel(*doc, call.Has(0) ? (call.Bool(0) ? -1 : 0) : -2);
                            return _variant_t();
                        });
            break;
        case HostKind::PowerPoint:
            d.object->Method(L"SaveAs", {Required(L"FileName", VT_BSTR), Optional(L"FileFormat"), Optional(L"EmbedTrueTypeFonts")},
                             [this, doc](Call& call) {
                                 SaveAsFromModel(*doc, call.Text(0), call.Long(1, doc->format));
                                 return _variant_t();
                             })
                .Method(L"Close", {}, [this, doc](Call&) {
                    // PowerPoint's Close takes no arguments; 0 drops unsaved changes without a
                    // journal entry about a prompt.
                    CloseFromModel(*doc, 0);
                    return _variant_t();
                });
            break;
        default:
            break;
        }
    }

    // ---- saving
    void Write(Doc& d, const std::wstring& target, long format)
    {
        // The common end of every save. Callers have already fired the before-save event and
        // settled the target. On success the document takes on the target's name and folder; on
        // failure it keeps its old ones and an error is raised.
        DocumentContent content;
        content.compound = true;
        content.text = d.text;
        for (Prop* p : d.customProps)
            content.custom.push_back({p->name, p->type, p->value});
        d.builtInValues[7] = settings.userName.c_str();
        // The assignment copies the text, so the temporary string may die at the end of the line.
        // The first save after an open stores "1", the second "2".
        d.builtInValues[8] = std::to_wstring(++d.revision).c_str();
        d.builtInValues[9] = traits.appName;
        _variant_t now;
        now.vt = VT_DATE;
        now.date = Now();
        d.builtInValues[12] = now;
        // Stamped only when the document has no value for it yet, so later saves keep the first
        // time, while property 12 above moves with each save.
        if (!d.builtInValues.count(11))
            d.builtInValues[11] = now;
        for (const auto& entry : d.builtInValues)
            content.builtIn.push_back({std::to_wstring(entry.first), 0, entry.second});
        std::wstring temporary;
        // The hold denies others the right to write, so it has to go before the file is replaced.
        // Both ways out of the write take a hold again.
        d.file.Reset();
        try {
            temporary = WriteDocument(target, traits.mainStream, content, traits.tempPattern,
                                      settings.saveInPlace ? ReplaceStyle::InPlace : traits.replace);
        } catch (const _com_error& e) {
            // The code is written as a signed decimal number: 0x80030005 appears in the journal as
            // -2147287035.
            journal->Add(L"save of " + d.name + L" to " + target + L" failed: " + std::to_wstring(e.Error()));
            // The document is still bound to its old file, so that one is held again. A new
            // document has none. This comes before Raise, which does not return.
            if (!IsNew(d))
                d.file = HoldFile(d.FullName());
            Raise(e.Error(), L"The file could not be saved.");
        }
        // The hold moves to the file just written, which after a Save As is not the one held
        // before.
        d.file = HoldFile(target);
        d.folder = FolderOf(target);
        d.name = FileOf(target);
        // Keeps the fake's label in step with the file name after a Save As.
        d.object->Rename(std::wstring(traits.documentKind) + L"(" + d.name + L")");
        d.format = format;
        d.saved = true;
        // Once written to a file of its own the document no longer belongs to a container, and its
        // Container property starts to raise.
        d.embedded = false;
        journal->Add(L"saved " + target + L" through " + FileOf(temporary));
        // Sent last, so that a handler already finds the new name and the saved state.
        if (kind == HostKind::PowerPoint)
            FireApp(powerpoint::PresentationSave, L"PresentationSave", {AsVariant(d.object)});
    }

    bool IsNew(const Doc& d) const { return d.folder.empty(); }

    // Save through the object model: a new document asks for a name (the scripted Save As answer).
    void SaveFromModel(Doc& d)
    {
        if (IsNew(d)) {
            // Cancel in the dialog reaches the caller as an error. An add-in that cancels the
            // before-save event, further down, makes the call return quietly instead.
            const std::wstring path = NextAnswer();
            if (path.empty())
                Raise(kCommandFailed, L"Command failed");
            SaveAsFromModel(d, path, d.format);
            return;
        }
        // Checked before the event, so the add-in does not hear of a save that cannot take place.
        if (d.readOnly)
            Raise(kCommandFailed, L"This file is read-only.");
        if (FireBeforeSave(d, false))
            return;
        Write(d, d.FullName(), d.format);
    }

    void SaveAsFromModel(Doc& d, const std::wstring& path, long format)
    {
        // A bare name goes into the document's own folder. For "C:\a\b.doc" the path "c" becomes
        // "C:\a\c", and the extension below makes it "C:\a\c.doc". A document without a folder
        // resolves it against the current directory.
        std::wstring target = FolderOf(path).empty() && !d.folder.empty() ? d.folder + L"\\" + path : FullPath(path);
        if (FileOf(target).find(L'.') == std::wstring::npos)
            target += traits.extension;
        if (FireBeforeSave(d, false))
            return;
        Write(d, target, format);
        // Reached only after a successful write, because Write raises otherwise. The document now
        // stands for a file that the user may change.
        d.readOnly = false;
    }

    // The add-in is asked first, and a cancel leaves the document open and untouched. If the save
    // then raises, Remove is not reached and the document stays open too.
    void CloseFromModel(Doc& d, long saveChanges)
    {
        if (FireBeforeClose(d)) {
            journal->Add(L"close of " + d.name + L" cancelled by an add-in");
            return;
        }
        if (!d.saved) {
            if (saveChanges == -1)
                SaveFromModel(d);
            else if (saveChanges == -2)
                journal->Add(L"prompt to save " + d.name + L" answered No");
        }
        Remove(d);
    }

    void Remove(Doc& d)
    {
        // Excel and PowerPoint deactivate the closing document while it is still open (Word only
        // tells of the change once it is gone).
        if (active == &d && kind != HostKind::Word)
            FireActivated(nullptr, &d);
        // From here on the document can no longer be found, counted or enumerated, so the
        // activation events below show the add-in a host without it.
        docs.erase(std::remove(docs.begin(), docs.end(), &d), docs.end());
        d.file.Reset();
        journal->Add(L"closed " + d.FullName());
        // An add-in may still hold these objects, so they are disconnected and not destroyed;
        // Dispose deals with them at the end.
        d.object->Disconnect();
        d.window->Disconnect();
        d.custom->Disconnect();
        d.builtIn->Disconnect();
        for (FakeObject* o : {d.sheet.Get(), d.range.Get()})
            if (o)
                o->Disconnect();
        if (active == &d) {
            // Cleared first, so that SetActive sees no previous document and sends no second
            // deactivation for the closed one. With no document left it finds nothing to change.
            active = nullptr;
            SetActive(docs.empty() ? nullptr : docs.back());
        }
    }

    // PowerPoint's Send To runs after the click: with the answer "save" the host saves the
    // presentation for the mail (before-save event, then the write); otherwise the user cancels
    // the mail and nothing is saved.
    void SendTo(Doc& d)
    {
        // An empty queue counts as a cancelled mail. The answer is used up here, before the save,
        // so a failing save does not leave it for the next click.
        const bool save = !sendAnswers.empty() && sendAnswers.front();
        if (!sendAnswers.empty())
            sendAnswers.pop_front();
        if (!save) {
            journal->Add(L"mail of " + d.name + L" cancelled");
            return;
        }
        journal->Add(L"saving " + d.name + L" for the mail");
        // The save runs for the user and not for a caller in code, so its error ends in the
        // journal. A new document also uses up a Save As answer here.
        try {
            SaveFromModel(d);
        } catch (const Fault& fault) {
            journal->Add(L"save for the mail failed: " + fault.description);
        }
    }

    std::wstring NextAnswer()
    {
        // Each dialog takes one answer from the front of the queue. Running out is treated like
        // Cancel, and the journal entry tells it apart from a scripted Cancel.
        if (saveAsAnswers.empty()) {
            journal->Add(L"Save As dialog without a scripted answer: cancelled");
            return std::wstring();
        }
        std::wstring path = saveAsAnswers.front();
        saveAsAnswers.pop_front();
        // The entry has been taken off already, so the next dialog gets the next answer. "\x1"
        // followed by "Disk full" raises an error with the description "Disk full".
        if (!path.empty() && path[0] == kErrorAnswer) {
            journal->Add(L"Save As dialog failed: " + path.substr(1));
            Raise(kCommandFailed, path.substr(1));
        }
        journal->Add(L"Save As dialog answered " + (path.empty() ? std::wstring(L"Cancel") : path));
        return path;
    }

    // The Save As dialog of the host: true when it saved.
    bool SaveAsDialog()
    {
        // The answer is taken before the active document is looked at, so it is used up even when
        // there is nothing to save.
        const std::wstring path = NextAnswer();
        if (path.empty() || !active)
            return false;
        SaveAsFromModel(*active, path, active->format);
        return true;
    }

    // ---- the application
    void BuildApplication()
    {
        // Runs once, from the constructor of OfficeModel. Most handlers read the model's state at
        // the time of the call, so later changes to the settings or the active document need no
        // rebuilding.
        app = MakeFake(journal, L"Application");
        if (traits.appIid)
            app->AnswerAs(ParseIid(traits.appIid));
        app->Events(eventsIid, settings.firstCookie);
        if (!::IsEqualIID(events2Iid, IID_NULL))
            app->Events(events2Iid, settings.firstCookie);
        documents = MakeFake(journal, traits.collection);
        documents->Property(L"Count", [this](Call&) { return _variant_t(static_cast<long>(docs.size())); })
            .Property(L"Application", [this](Call&) { return AsVariant(app); })
            .Collection(
                [this] {
                    std::vector<_variant_t> all;
                    for (Doc* d : docs)
                        all.push_back(AsVariant(d->object));
                    return all;
                },
                [this](Call& call) {
                    // A text is matched against the short name, not the full path; a number counts
                    // from 1. Either kind of miss raises the same error.
                    const _variant_t index = call.Value(0);
                    if (index.vt == VT_BSTR) {
                        for (Doc* d : docs)
                            if (SameText(d->name, index.bstrVal))
                                return AsVariant(d->object);
                        Raise(kNoDocument, L"The requested member of the collection does not exist.");
                    }
                    const long i = call.Long(0);
                    if (i < 1 || i > static_cast<long>(docs.size()))
                        Raise(kNoDocument, L"The requested member of the collection does not exist.");
                    return AsVariant(docs[i - 1]->object);
                });
        std::vector<Param> open;
        // The position of ReadOnly among the arguments of Open: the third in Word and Excel, the
        // second in PowerPoint.
        size_t readOnlyAt = 2;
        if (kind == HostKind::Word)
            open = {Required(L"FileName", VT_VARIANT), Optional(L"ConfirmConversions"), Optional(L"ReadOnly"), Optional(L"AddToRecentFiles"),
                    Optional(L"PasswordDocument"), Optional(L"PasswordTemplate"), Optional(L"Revert"),
                    Optional(L"WritePasswordDocument"), Optional(L"WritePasswordTemplate"), Optional(L"Format"),
                    Optional(L"Encoding"), Optional(L"Visible"), Optional(L"OpenAndRepair"), Optional(L"DocumentDirection"),
                    Optional(L"NoEncodingDialog"), Optional(L"XMLTransform")};
        else if (kind == HostKind::Excel)
            open = {Required(L"Filename", VT_BSTR), Optional(L"UpdateLinks"), Optional(L"ReadOnly"), Optional(L"Format"),
                    Optional(L"Password"), Optional(L"WriteResPassword"), Optional(L"IgnoreReadOnlyRecommended"),
                    Optional(L"Origin"), Optional(L"Delimiter"), Optional(L"Editable"), Optional(L"Notify"),
                    Optional(L"Converter"), Optional(L"AddToMru"), Optional(L"Local"), Optional(L"CorruptLoad")};
        else {
            open = {Required(L"FileName", VT_BSTR), Optional(L"ReadOnly"), Optional(L"Untitled"), Optional(L"WithWindow")};
            readOnlyAt = 1;
        }
        documents->Method(L"Open", open, [this, readOnlyAt](Call& call) {
            // Word's Visible (12th argument) false: the document opens in a hidden window, not activated.
            const bool visible = kind != HostKind::Word || !call.Has(11) || call.Bool(11);
            return AsVariant(OpenDocument(call.Text(0), call.Has(readOnlyAt) && call.Bool(readOnlyAt), visible));
        });
        // The arguments are accepted but not used: every call makes the same kind of empty
        // document.
        documents->Method(L"Add", {Optional(L"Template"), Optional(L"NewTemplate"), Optional(L"DocumentType"), Optional(L"Visible")},
                          [this](Call&) { return AsVariant(NewDocument()); });

        app->Property(L"Name", [this](Call&) { return _variant_t(traits.appName); })
            .Property(L"Version", [this](Call&) { return _variant_t(settings.version.c_str()); })
            .Property(L"UserName", [this](Call&) { return _variant_t(settings.userName.c_str()); },
                      [this](Call&, const _variant_t& v) { settings.userName = static_cast<const wchar_t*>(_bstr_t(v)); })
            .Value(L"Visible", true)
            .Property(L"UserControl", [this](Call&) { return _variant_t(settings.userControl); },
                      [this](Call&, const _variant_t& v) { settings.userControl = IsTrue(v); })
            .Property(L"CommandBars", [this](Call&) { return AsVariant(bars.CommandBars()); })
            .Property(traits.collection, [this](Call&) { return AsVariant(documents); })
            .Property(traits.active,
                      [this](Call&) {
                          if (!active) {
                              // Excel answers with an empty object reference where Word and
                              // PowerPoint raise, so an add-in has to cope with both.
                              if (kind == HostKind::Excel)
                                  return AsVariant(nullptr);
                              Raise(kNoDocument, L"This command is not available because no document is open.");
                          }
                          return AsVariant(active->object);
                      })
            .Property(L"ActiveWindow",
                      [this](Call&) {
                          if (!active)
                              Raise(kNoDocument, L"This command is not available because no document is open.");
                          return AsVariant(active->window);
                      })
            .Method(L"Quit", {Optional(L"SaveChanges"), Optional(L"OriginalFormat"), Optional(L"RouteDocument")}, [this](Call&) {
                // Only recorded: the documents stay open and no event is fired. OfficeModel::Quit
                // is what plays the host's shutdown.
                journal->Add(L"quit requested through the object model");
                return _variant_t();
            });
        switch (kind) {
        case HostKind::Word: {
            app->Value(L"UserInitials", L"FU");
            FakePtr options = Other(L"Options");
            options->Value(L"AllowFastSave", true);
            app->Property(L"Options", [options](Call&) { return AsVariant(options); });
            FakePtr normal = Other(L"Template(Normal.dot)");
            // Kept for ChangeNormalTemplate, which clears the Saved value that the Save method
            // below sets again.
            normalTemplate = normal;
            normal->Value(L"Name", L"Normal.dot", Write::None).Value(L"Saved", true).Method(L"Save", {}, [normal](Call&) {
                normal->Stored(L"Saved") = true;
                return _variant_t();
            });
            app->Property(L"NormalTemplate", [normal](Call&) { return AsVariant(normal); })
                .Value(L"CustomizationContext", AsVariant(normal), Write::ValueOrReference)
                .Method(L"Activate", {}, [](Call&) { return _variant_t(); });
            // The Save As dialog has number 84 in Word and 5 in Excel. The flag chooses whether
            // Show answers with a boolean, as in Excel, or with -1 and 0.
            app->Property(L"Dialogs", [this](Call&) { return AsVariant(Dialogs(84, false)); });
            break;
        }
        case HostKind::Excel:
            app->Property(L"Dialogs", [this](Call&) { return AsVariant(Dialogs(5, true)); });
            break;
        case HostKind::PowerPoint:
            // A read-only property with an argument, as in PowerPoint's type library.
            app->Property(
                L"FileDialog",
                [this](Call& call) {
                    // Only the Save As kind of dialog is modelled; other types are refused.
                    if (call.Long(0) != 2)
                        InvalidArgument();
                    return AsVariant(FileDialog());
                },
                nullptr, {Required(L"Type", VT_I4)}, Write::None);
            break;
        default:
            break;
        }
    }

    // Word's and Excel's built-in dialogs: only the Save As dialog has an answer here.
    FakePtr dialogs;
    // Built at the first request and then reused; the arguments of later calls have no effect.
    FakePtr Dialogs(long saveAsId, bool booleanResult)
    {
        if (dialogs)
            return dialogs;
        dialogs = Other(L"Dialogs");
        FakePtr saveAs = Other(L"Dialog(" + std::to_wstring(saveAsId) + L")");
        std::vector<Param> show;
        if (booleanResult)
            for (int i = 1; i <= 30; ++i)
                show.push_back(Optional(i == 1 ? L"Arg1" : L"ArgN"));
        else
            show = {Optional(L"TimeOut")};
        saveAs->Method(L"Show", show, [this, booleanResult](Call&) {
            const bool saved = SaveAsDialog();
            return booleanResult ? _variant_t(saved) : _variant_t(saved ? -1L : 0L);
        });
        dialogs->Collection([saveAs] { return std::vector<_variant_t>{AsVariant(saveAs)}; },
                            [saveAs, saveAsId](Call& call) {
                                // The index is the dialog's number and not a position: in Word 84
                                // works and 1 is refused.
                                if (call.Long(0) != saveAsId)
                                    InvalidArgument();
                                return AsVariant(saveAs);
                            });
        return dialogs;
    }

    // Makes a new dialog for each request. Show only records the user's choice, and nothing is
    // saved until the add-in calls Execute, unlike the dialogs of Word and Excel, whose Show saves
    // at once.
    FakePtr FileDialog()
    {
        FakePtr dialog = Other(L"FileDialog(SaveAs)");
        // Shared by the handlers of the dialog and of its selected items, and kept alive by them
        // after this method returns. Empty means that nothing was chosen.
        auto chosen = std::make_shared<std::wstring>();
        FakePtr selected = Other(L"SelectedItems");
        selected->Property(L"Count", [chosen](Call&) { return _variant_t(chosen->empty() ? 0L : 1L); })
            .Collection([chosen] { return std::vector<_variant_t>{_variant_t(chosen->c_str())}; },
                        [chosen](Call& call) {
                            if (chosen->empty() || call.Long(0) != 1)
                                InvalidArgument();
                            return _variant_t(chosen->c_str());
                        });
        dialog->Value(L"InitialFileName", L"")
            .Value(L"Title", L"Save As")
            .Property(L"SelectedItems", [selected](Call&) { return AsVariant(selected); })
            .Method(L"Show", {}, [this, chosen](Call&) {
                *chosen = NextAnswer();
                return _variant_t(chosen->empty() ? 0L : -1L);
            })
            .Method(L"Execute", {}, [this, chosen](Call&) {
                // Covers a call before Show as well as one after Cancel, which stores an empty
                // choice.
                if (chosen->empty() || !active)
                    Raise(kCommandFailed, L"Command failed");
                SaveAsFromModel(*active, *chosen, active->format);
                return _variant_t();
            });
        return dialog;
    }

    // ---- what the user does
    FakeObject* OpenDocument(const std::wstring& path, bool readOnly, bool visible = true)
    {
        const std::wstring full = FullPath(path);
        // A file that is already open is not opened twice. The caller gets the existing object, no
        // open event is fired, and the readOnly argument has no effect.
        for (Doc* d : docs)
            if (SameText(d->FullName(), full)) {
                if (visible)
                    SetActive(d);
                return d->object.Get();
            }
        for (auto b = fileBehaviours.begin(); b != fileBehaviours.end(); ++b) {
            if (!SameText(b->path, full) || !SameText(b->member, L"Open") || b->times == 0)
                continue;
            // Copied because erase makes the iterator invalid, while the error below still needs
            // the code and the description.
            const FileBehaviour failed = *b;
            // With times at 2 the first open fails and leaves 1, the second fails and removes the
            // entry, and the third goes through.
            if (b->times > 0 && --b->times == 0)
                fileBehaviours.erase(b);
            journal->Add(L"open of " + full + L" -> scripted failure");
            Raise(failed.code, failed.description);
        }
        // The hold is taken before reading, so that a compound file is read through the same
        // storage that is kept open. A null hold means reading by path.
        ComPtr<IStorage> file = HoldFile(full);
        DocumentContent content;
        try {
            content = file ? ReadDocument(file.Get()) : ReadDocument(full);
        } catch (const _com_error& e) {
            journal->Add(L"cannot open " + full + L": " + std::to_wstring(e.Error()));
            Raise(kCommandFailed, L"This file could not be found.");
        }
        const DWORD attributes = ::GetFileAttributesW(full.c_str());
        Doc* d = Add(full, &content, readOnly || (attributes & FILE_ATTRIBUTE_READONLY));
        d->file = std::move(file);
        // Searched entry by entry with SameText, the comparison used for paths elsewhere, instead
        // of by exact key.
        for (const auto& entry : fileProtection)
            if (SameText(entry.first, full))
                d->protection = entry.second;
        for (const auto& entry : fileTrackedChanges)
            if (SameText(entry.first, full))
                d->trackedChanges = entry.second;
        // Done before the open event, so that scripted failures and holds already apply when the
        // add-in uses the document in its handler.
        ApplyFileBehaviours(*d);
        journal->Add(L"opened " + full + (d->readOnly ? L" read-only" : L"") + (visible ? L"" : L" hidden"));
        // Comes before the activation events. A hidden document gets this event alone, and the
        // active document stays the same.
        FireApp(traits.opened.id, traits.opened.name, {AsVariant(d->object)});
        if (visible)
            SetActive(d);
        return d->object.Get();
    }

    // Word's Merge into the selected document (the one named by FileName, opened as Word opens
    // it): that document shows its differences from the source as tracked changes, together with
    // the source's own unaccepted ones, and has unsaved changes. Protected documents refuse.
    void MergeInto(Doc& source, const std::wstring& path, long target)
    {
        if (target != 0)
            Raise(kCommandFailed, L"The fake merges only into the selected document (wdMergeTargetSelected).");
        const std::wstring full = FullPath(path);
        // Both sides are checked before the target is opened, so a refused merge opens and
        // activates nothing. The target may not be open yet, hence the look into the per-file
        // table.
        bool isProtected = source.protection != -1;
        for (const auto& entry : fileProtection)
            isProtected |= SameText(entry.first, full) && entry.second != -1;
        if (isProtected) {
            journal->Add(L"merge of " + source.FullName() + L" into " + full + L" refused: a document is protected");
            Raise(kDocumentProtected, L"This method or property is not available because the document is protected.");
        }
        // Also makes the target the active document, since visible defaults to true.
        Doc& result = Require(OpenDocument(full, false));
        // Happens when the path names the source itself: OpenDocument then returns the document
        // that is already open.
        if (&result == &source)
            InvalidArgument();
        // Differing texts count as one change, however much they differ. If they differ and the
        // source has 2 changes of its own, a target that had 1 ends up with 4. Its text is left
        // alone.
        result.trackedChanges += (result.text != source.text ? 1 : 0) + source.trackedChanges;
        result.saved = false;
        journal->Add(L"merged " + source.FullName() + L" into " + result.FullName() + L": " + std::to_wstring(result.trackedChanges) +
                     L" tracked changes");
    }

    // The scripted failures and holds waiting for this document's file, now on the document.
    void ApplyFileBehaviours(Doc& d)
    {
        // Each entry is handed over once and then erased. Entries for "Open" stay behind, since
        // they must act before there is a document; OpenDocument uses them up.
        for (auto b = fileBehaviours.begin(); b != fileBehaviours.end();) {
            if (!SameText(b->path, d.FullName()) || SameText(b->member, L"Open")) {
                ++b;
                continue;
            }
            if (b->holdEvent.empty())
                d.object->Fail(b->member.c_str(), b->code, b->description, b->times);
            else
                d.object->Hold(b->member.c_str(), b->holdEvent, b->holdAfter);
            b = fileBehaviours.erase(b);
        }
    }

    FakeObject* NewDocument()
    {
        // The name has no folder, which is what marks the document as new until its first save.
        // Numbers are not used again after a close.
        Doc* d = Add(traits.newPrefix + std::to_wstring(++newCount), nullptr, false);
        journal->Add(L"new " + d->name);
        FireApp(traits.created.id, traits.created.name, {AsVariant(d->object)});
        SetActive(d);
        return d->object.Get();
    }
};

// The settings are copied into Impl, so later changes come through the model and not through the
// caller's object.
OfficeModel::OfficeModel(HostKind kind, std::shared_ptr<Journal> journal, const HostSettings& settings)
    : m_impl(std::make_unique<Impl>(kind, std::move(journal), settings))
{
    m_impl->BuildApplication();
}

// Defined here, where Impl is a complete type, as the deleter of unique_ptr needs. It does not
// call Dispose.
OfficeModel::~OfficeModel() = default;

HostKind OfficeModel::Kind() const { return m_impl->kind; }
IDispatch* OfficeModel::Application() const { return m_impl->app.Get(); }
CommandBarModel& OfficeModel::Bars() { return m_impl->bars; }
Journal& OfficeModel::Log() const { return *m_impl->journal; }

FakeObject* OfficeModel::Open(const std::wstring& path, bool readOnly) { return m_impl->OpenDocument(path, readOnly); }
FakeObject* OfficeModel::New() { return m_impl->NewDocument(); }

// Takes effect when the file is opened: a document that is open already keeps its values.
// MergeInto, however, reads the protection from this table at once.
void OfficeModel::SetFileState(const std::wstring& path, long protection, long trackedChanges)
{
    const std::wstring full = FullPath(path);
    m_impl->fileProtection[full] = protection;
    m_impl->fileTrackedChanges[full] = trackedChanges;
}

void OfficeModel::FailFile(const std::wstring& path, const std::wstring& member, HRESULT code, const std::wstring& description, int times)
{
    // The empty event name marks the entry as a failure and not a hold.
    m_impl->fileBehaviours.push_back({FullPath(path), member, code, description, times, std::wstring(), false});
    // Documents that are open already get the entry now; otherwise it waits for the file to be
    // opened.
    for (Impl::Doc* d : m_impl->docs)
        m_impl->ApplyFileBehaviours(*d);
}

void OfficeModel::HoldFile(const std::wstring& path, const std::wstring& member, const std::wstring& eventName, bool after)
{
    // The event name must not be empty, or ApplyFileBehaviours would take the entry for a failure.
    // The code and the count are fillers that a hold does not use.
    m_impl->fileBehaviours.push_back({FullPath(path), member, S_OK, std::wstring(), 1, eventName, after});
    for (Impl::Doc* d : m_impl->docs)
        m_impl->ApplyFileBehaviours(*d);
}

FakeObject* OfficeModel::OpenEmbedded(const std::wstring& containerName)
{
    Impl& m = *m_impl;
    // An embedded Excel document is called a worksheet: in the container "Letter.doc" it becomes
    // "Worksheet in Letter.doc". The comparison goes through a string because comparing two
    // pointers would not compare the text.
    Impl::Doc* d = m.Add(std::wstring(m.traits.documentKind == std::wstring(L"Workbook") ? L"Worksheet" : m.traits.documentKind) +
                             L" in " + containerName,
                         nullptr, false);
    d->embedded = true;
    d->container = m.Other(L"Container(" + containerName + L")");
    d->container->Value(L"Name", containerName.c_str(), Write::None);
    m.journal->Add(L"embedded " + d->name);
    // No open event is fired for an embedded document; the add-in learns of it through the
    // activation.
    m.SetActive(d);
    return d->object.Get();
}

FakeObject* OfficeModel::OpenWeb(const std::wstring& url)
{
    Impl& m = *m_impl;
    // Nothing is read or held: the document starts with empty text. The address goes in as it
    // stands, because FullPath would resolve it like a relative file path.
    Impl::Doc* d = m.Add(url, nullptr, false);
    d->web = true;
    m.journal->Add(L"opened " + d->FullName());
    m.FireApp(m.traits.opened.id, m.traits.opened.name, {AsVariant(d->object)});
    m.SetActive(d);
    return d->object.Get();
}

FakeObject* OfficeModel::Find(const std::wstring& name) const
{
    // Accepts a short name, a full name or a relative path. The first match in opening order wins,
    // so two documents with the same short name need their full names.
    for (Impl::Doc* d : m_impl->docs)
        if (SameText(d->name, name) || SameText(d->FullName(), name) || SameText(d->FullName(), FullPath(name)))
            return d->object.Get();
    return nullptr;
}

FakeObject* OfficeModel::Active() const { return m_impl->active ? m_impl->active->object.Get() : nullptr; }

void OfficeModel::Activate(FakeObject* document) { m_impl->SetActive(&m_impl->Require(document)); }

void OfficeModel::Edit(FakeObject* document, const std::wstring& text)
{
    Impl::Doc& d = m_impl->Require(document);
    // Adds to the text and does not replace it. No file is touched until a save.
    d.text += text;
    d.saved = false;
    m_impl->journal->Add(L"edited " + d.name);
    // Excel tells of a user's change to the cells.
    if (m_impl->kind == HostKind::Excel)
        m_impl->FireApp(excel::SheetChange, L"SheetChange", {AsVariant(d.sheet), AsVariant(d.range)});
}

bool OfficeModel::Save(FakeObject* document)
{
    Impl& m = *m_impl;
    Impl::Doc& d = m.Require(document);
    // Asking for a name starts with the before-save event that announces a dialog. SaveAsDialog
    // then works on the active document.
    if (m.IsNew(d) || d.readOnly) {
        // A new or read-only document goes to Save As, as the hosts do.
        if (m.FireBeforeSave(d, true))
            return false;
        return m.SaveAsDialog();
    }
    // For a user a failed save ends in a message and not in an exception, so the error becomes a
    // journal entry and false.
    try {
        if (m.FireBeforeSave(d, false))
            return false;
        m.Write(d, d.FullName(), d.format);
        return true;
    } catch (const Fault& fault) {
        m.journal->Add(L"save failed: " + fault.description);
        return false;
    }
}

bool OfficeModel::SaveAs(FakeObject* document, const std::wstring& path)
{
    Impl& m = *m_impl;
    Impl::Doc& d = m.Require(document);
    if (m.FireBeforeSave(d, true))
        return false;
    try {
        // Unlike SaveAsFromModel, this takes the path as the user gave it and adds no extension;
        // the format stays the same.
        m.Write(d, FullPath(path), d.format);
        d.readOnly = false;
        return true;
    } catch (const Fault& fault) {
        m.journal->Add(L"save as failed: " + fault.description);
        return false;
    }
}

// The user's close follows the order of CloseFromModel, but the prompt is always answered No, so
// unsaved changes are dropped.
bool OfficeModel::Close(FakeObject* document)
{
    Impl& m = *m_impl;
    Impl::Doc& d = m.Require(document);
    if (m.FireBeforeClose(d)) {
        m.journal->Add(L"close of " + d.name + L" cancelled by an add-in");
        return false;
    }
    if (!d.saved)
        m.journal->Add(L"prompt to save " + d.name + L" answered No");
    m.Remove(d);
    return true;
}

// A control named by its id (digits only) or its tag.
static FakeObject* FindControl(CommandBarModel& bars, const std::wstring& tagOrId)
{
    // "748" is looked up as an id, while "Tool1" and an empty text are looked up as tags.
    const bool byId = !tagOrId.empty() && tagOrId.find_first_not_of(L"0123456789") == std::wstring::npos;
    return byId ? bars.FindById(std::stol(tagOrId)) : bars.FindByTag(tagOrId);
}

// True means that the control was found and clicked, even when an add-in cancelled the built-in
// command or the save behind it.
bool OfficeModel::Click(const std::wstring& tagOrId)
{
    Impl& m = *m_impl;
    FakeObject* control = FindControl(m.bars, tagOrId);
    if (!control) {
        m.journal->Add(L"no control " + tagOrId);
        return false;
    }
    m.journal->Add(L"click " + control->Name());
    // The add-in's handlers run first; the host's own command follows only if none of them
    // cancelled.
    if (m.bars.Click(control)) {
        m.journal->Add(L"built-in command cancelled by an add-in");
        return true;
    }
    const long id = m.bars.IdOf(control);
    // Ids 748 and 3 run this model's own Save As and Save on the active document. Id 1 is the one
    // that custom controls carry, so there is no built-in command to report.
    if (id == 748 && m.active)
        SaveAs(m.active->object.Get(), m.NextAnswer());
    else if (id == 3 && m.active)
        Save(m.active->object.Get());
    else if (id != 1)
        m.journal->Add(L"built-in command " + std::to_wstring(id) + L" ran");
    // The mail starts after the click itself has been handled and journaled.
    if (m.kind == HostKind::PowerPoint && (id == 2188 || id == 5958) && m.active)
        m.SendTo(*m.active);
    return true;
}

namespace {

HRESULT STDMETHODCALLTYPE BrokenQueryInterface(IUnknown*, REFIID, void** out)
{
    // COM requires the out pointer to be null when an interface is refused.
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}
// The counts are constant because the object lives until the process ends and is not counted.
ULONG STDMETHODCALLTYPE BrokenAddRef(IUnknown*) { return 2; }
ULONG STDMETHODCALLTYPE BrokenRelease(IUnknown*) { return 1; }

// A control object whose IUnknown methods work and whose IDispatch methods lie on a page nobody
// may read: the caller's first dispatch call on it faults in the caller's own code, where it reads
// the method's address.
IDispatch* BrokenControl()
{
    // Made once, at the first use, and not freed, so pointers that an add-in keeps do not dangle.
    static IDispatch* const control = [] {
        SYSTEM_INFO system;
        ::GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        auto* base = static_cast<char*>(::VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        ::VirtualProtect(base + page, page, PAGE_NOACCESS, &previous);
        // The table starts three pointers before the end of the first page. With pages of 4096
        // bytes and 8-byte pointers that is offset 4072: the three IUnknown entries end at 4095,
        // and the fourth, the first of IDispatch, falls on the unreadable page.
        void** methods = reinterpret_cast<void**>(base + page) - 3;
        methods[0] = reinterpret_cast<void*>(&BrokenQueryInterface);
        methods[1] = reinterpret_cast<void*>(&BrokenAddRef);
        methods[2] = reinterpret_cast<void*>(&BrokenRelease);
        *reinterpret_cast<void***>(base) = methods;
        return reinterpret_cast<IDispatch*>(base);
    }();
    return control;
}

}  // namespace

bool OfficeModel::ClickFaulting(const std::wstring& tagOrId)
{
    Impl& m = *m_impl;
    FakeObject* control = FindControl(m.bars, tagOrId);
    if (!control) {
        m.journal->Add(L"no control " + tagOrId);
        return false;
    }
    m.journal->Add(L"click " + control->Name() + L" with a broken control object");
    VARIANT self;
    self.vt = VT_DISPATCH;
    // A plain VARIANT is used on purpose of lifetime: it has no destructor, so nothing here
    // releases the object.
    self.pdispVal = BrokenControl();
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT cancelArg;
    cancelArg.vt = VT_BOOL | VT_BYREF;
    cancelArg.pboolVal = &cancel;
    // Fires the event directly and not through the command bars, so no built-in command follows,
    // and the value left in cancel is not looked at.
    control->Fire(ButtonEventsIid(), kClickDispId, L"Click", {self, cancelArg});
    return true;
}

// An empty path stands for Cancel.
void OfficeModel::AnswerSaveAs(const std::wstring& path) { m_impl->saveAsAnswers.push_back(path); }

void OfficeModel::AnswerSaveAsWithError(const std::wstring& description)
{
    m_impl->saveAsAnswers.push_back(std::wstring(1, kErrorAnswer) + description);
}

void OfficeModel::ChangeNormalTemplate()
{
    // The pointer is set for Word alone, so it serves as the test for the host.
    if (!m_impl->normalTemplate)
        Raise(kCommandFailed, L"Only Word has a Normal template.");
    m_impl->normalTemplate->Stored(L"Saved") = false;
    m_impl->journal->Add(L"the user changed the Normal template");
}

// Raises the click of one control while handing the sink another as the clicked one, which shows
// whether a handler relies on its argument or on the control it is connected to.
bool OfficeModel::ClickPassing(const std::wstring& tagOrId, const std::wstring& passedTagOrId)
{
    Impl& m = *m_impl;
    FakeObject* control = FindControl(m.bars, tagOrId);
    FakeObject* passed = FindControl(m.bars, passedTagOrId);
    if (!control || !passed) {
        // If both are missing, the entry names the first one.
        m.journal->Add(L"no control " + (control ? passedTagOrId : tagOrId));
        return false;
    }
    m.journal->Add(L"click " + control->Name() + L" passing " + passed->Name());
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT cancelArg;
    cancelArg.vt = VT_BOOL | VT_BYREF;
    cancelArg.pboolVal = &cancel;
    // Kept in a variable, so that the reference it holds lasts until the event has been handled.
    const _variant_t argument = AsVariant(passed);
    control->Fire(ButtonEventsIid(), kClickDispId, L"Click", {argument, cancelArg});
    if (cancel)
        m.journal->Add(L"built-in command cancelled by an add-in");
    else
        m.journal->Add(L"built-in command " + std::to_wstring(m.bars.IdOf(control)) + L" ran");
    return true;
}

void OfficeModel::AnswerSend(bool save) { m_impl->sendAnswers.push_back(save); }

void OfficeModel::SetUserControl(bool user)
{
    m_impl->settings.userControl = user;
    m_impl->journal->Add(std::wstring(L"user control ") + (user ? L"true" : L"false"));
}

// Replaces the count that is left and does not add to it; 0 ends the effect.
void OfficeModel::KeepDirty(FakeObject* document, int times) { m_impl->Require(document).keepDirty = times; }

void OfficeModel::Quit()
{
    Impl& m = *m_impl;
    // Closes from the last opened to the first. Remove takes the document out of the list, so the
    // loop ends even when an add-in cancels each close.
    while (!m.docs.empty()) {
        Impl::Doc* d = m.docs.back();
        if (m.FireBeforeClose(*d))
            m.journal->Add(L"close of " + d->name + L" cancelled by an add-in; the host quits anyway");
        m.Remove(*d);
    }
    // Fired after the last document is gone, so a handler finds no open documents.
    if (m.kind == HostKind::Word)
        m.FireApp(word::Quit, L"Quit", {}, true);
}

void OfficeModel::Dispose()
{
    Impl& m = *m_impl;
    m.bars.Dispose();
    // Includes documents closed earlier, whose objects an add-in may still hold. The sheet and the
    // cell exist for Excel only, hence the null check.
    for (auto& d : m.allDocs) {
        for (FakeObject* o : {d->object.Get(), d->window.Get(), d->custom.Get(), d->builtIn.Get(), d->sheet.Get(), d->range.Get()})
            if (o)
                o->Dispose();
        for (auto& b : d->builtInObjects)
            b.second->Dispose();
    }
    for (auto& p : m.allProps)
        if (p->object)
            p->object->Dispose();
    for (auto& o : m.others)
        o->Dispose();
    m.documents->Dispose();
    m.app->Dispose();
}

// Sends an event without the change it normally reports, so the state of the model stays as it is.
// False means that the host has no such event here or that there is no active document to pass.
bool OfficeModel::FireNamed(const std::wstring& event)
{
    Impl& m = *m_impl;
    Impl::Doc* d = m.active;
    // Handled before the check for an active document, because this event has no arguments.
    if (SameText(event, L"DocumentChange") && m.kind == HostKind::Word) {
        m.FireApp(word::DocumentChange, L"DocumentChange", {}, true);
        return true;
    }
    if (!d)
        return false;
    if (SameText(event, m.traits.opened.name)) {
        m.FireApp(m.traits.opened.id, m.traits.opened.name, {AsVariant(d->object)});
        return true;
    }
    if (m.kind == HostKind::Excel && (SameText(event, L"WorkbookActivate") || SameText(event, L"WorkbookDeactivate"))) {
        const bool activate = SameText(event, L"WorkbookActivate");
        m.FireApp(activate ? excel::WorkbookActivate : excel::WorkbookDeactivate, activate ? L"WorkbookActivate" : L"WorkbookDeactivate",
                  {AsVariant(d->object)});
        return true;
    }
    if (SameText(event, L"WindowActivate") && m.kind == HostKind::PowerPoint) {
        m.FireApp(powerpoint::WindowActivate, L"WindowActivate", {AsVariant(d->object), AsVariant(d->window)});
        return true;
    }
    return false;
}

}  // namespace fakeoffice
