/*
 * Simulates Outlook's object tree with fake COM objects that a script drives by commands. Build
 * makes the application, session, folders and first explorer; Run then turns command words into
 * changes of that tree and fires the matching events, as a rule after the change so that handlers
 * see the new state. Impl owns every folder, mail and explorer until it is destroyed, and the
 * property lambdas keep raw pointers to them, so removing something only unlinks it. Collections
 * are computed from these structures on each access. Quit closes the explorers before its event,
 * and Dispose walks every object made.
 */
#include "OutlookModel.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cwchar>
#include <map>

#include "CodePageText.h"
#include "OutlookMapi.h"

using lumivale::ComPtr;

namespace fakeoffice {

namespace {

const long kMailClass = 43;
const long kMailItemType = 0;
const DISPID kItemSend = 0xF002, kNewMail = 0xF003, kQuit = 0xF007;
// These ids mean something only together with the event interface passed to Fire: 0xF001 is
// ItemAdd, FolderAdd or NewExplorer, and 0xF003 is NewMail or FolderRemove.
const DISPID kItemAdd = 0xF001, kFolderAdd = 0xF001, kFolderRemove = 0xF003, kNewExplorer = 0xF001;
const DISPID kSelectionChange = 0xF007, kExplorerClose = 0xF008;
// Outlook's answer to an entry id that no store knows.
const HRESULT kNotFound = static_cast<HRESULT>(0x8004010F);

// A body written through the object model (a null string is empty).
std::wstring BodyText(const _variant_t& value)
{
    // The conversion also takes variants that are not strings and throws _com_error for those it
    // cannot convert. The length is passed on explicitly, so embedded null characters survive.
    const _bstr_t text(value);
    return text.length() ? std::wstring(static_cast<const wchar_t*>(text), text.length()) : std::wstring();
}
// The interfaces Outlook's objects answer by QueryInterface besides IDispatch.
const wchar_t kApplicationIid[] = L"{00063001-0000-0000-C000-000000000046}";
const wchar_t kNameSpaceIid[] = L"{00063002-0000-0000-C000-000000000046}";
const wchar_t kExplorersIid[] = L"{0006300A-0000-0000-C000-000000000046}";
const wchar_t kFolderIid[] = L"{00063006-0000-0000-C000-000000000046}";
const wchar_t kMailItemIid[] = L"{00063034-0000-0000-C000-000000000046}";
const wchar_t kAttachmentIid[] = L"{00063007-0000-0000-C000-000000000046}";

}  // namespace

// The three all... vectors own their elements through unique_ptr, so the raw pointers used
// everywhere else stay valid when a vector grows. Nothing may be erased from them while the fakes
// live, because the lambdas on the fakes point into these structures.
struct OutlookModel::Impl {
    struct Folder;
    struct Mail {
        FakePtr object;
        FakePtr attachments;
        // Null while the mail is in no folder, as for a new mail whose send is in progress or was
        // cancelled. FindMail and ItemFromId pass over such mails.
        Folder* folder = nullptr;
        std::wstring subject;
        std::vector<std::wstring> files;  // attachment sources
        // Runs parallel to files: index i in both is the same attachment, which the fail command
        // relies on to find one by file name.
        std::vector<FakePtr> attachmentObjects;
        std::wstring entryId;
        // Body and HTMLBody; a write leaves the mail unsaved until Save, as in Outlook.
        std::wstring body, htmlBody;
        bool saved = true;
        // PR_SENDER_NAME_A and the display recipients, as MAPIOBJECT gives them.
        std::shared_ptr<std::map<unsigned long, std::string>> mapiProperties = std::make_shared<std::map<unsigned long, std::string>>();
    };
    struct Folder {
        FakePtr object, items, folders;
        std::wstring name, entryId;
        Folder* parent = nullptr;
        // The order of children and mails is the order the Folders and Items collections give out.
        std::vector<Folder*> children;
        std::vector<Mail*> mails;
        // Items.Sort("LastModificationTime", True) was called: the mails were put newest first
        // (a mail arriving later goes first; a time changed afterwards is sorted by the next Sort).
        bool newestFirst = false;
    };
    struct Explorer {
        FakePtr object, selection;
        Folder* current = nullptr;
        // Read on each access of the Selection collection; the select command replaces it as a
        // whole.
        std::vector<Mail*> selected;
    };

    std::shared_ptr<Journal> journal;
    HostSettings settings;
    FakePtr app, session, explorers, roots;
    IID appEvents, itemsEvents, foldersEvents, explorersEvents, explorerEvents;
    std::wstring storeId = L"0000000038A1BB1005E5101AA1BB08002B2A56C20000";
    std::vector<std::unique_ptr<Folder>> allFolders;
    std::vector<std::unique_ptr<Mail>> allMails;
    std::vector<std::unique_ptr<Explorer>> allExplorers;
    // Open explorers in the order they were opened; the last one counts as the active one. A
    // closed explorer leaves this list but stays in allExplorers.
    std::vector<Explorer*> open;
    Folder* store = nullptr;
    int nextId = 0;

    // Only parses the event interface ids. The objects are made in Build, which needs these ids
    // for its Events calls.
    Impl(std::shared_ptr<Journal> j, const HostSettings& s) : journal(std::move(j)), settings(s)
    {
        appEvents = ParseIid(L"{0006304E-0000-0000-C000-000000000046}");
        itemsEvents = ParseIid(L"{00063077-0000-0000-C000-000000000046}");
        foldersEvents = ParseIid(L"{00063076-0000-0000-C000-000000000046}");
        explorersEvents = ParseIid(L"{00063078-0000-0000-C000-000000000046}");
        explorerEvents = ParseIid(L"{0006304F-0000-0000-C000-000000000046}");
    }

    std::wstring NewEntryId()
    {
        wchar_t text[64];
        // Folders and mails draw on one counter, so an id is unique across both and ItemFromId can
        // tell them apart. The result is 40 characters: 32 fixed ones and the counter as eight hex
        // digits, starting at 00000001.
        std::swprintf(text, 64, L"00000000A1B2C3D4E5F60718293A4B5C%08X", ++nextId);
        return text;
    }

    // Makes a collection whose Count, enumeration and item lookup each call all() afresh, so a
    // change to the underlying vector shows at once without rebuilding the collection. The lambdas
    // keep their own copies of the function.
    FakePtr List(const std::wstring& name, std::function<std::vector<FakePtr>()> all)
    {
        FakePtr list = MakeFake(journal, name);
        list->Property(L"Count", [all](Call&) { return _variant_t(static_cast<long>(all().size())); })
            .Collection(
                [all] {
                    std::vector<_variant_t> items;
                    for (const FakePtr& o : all())
                        items.push_back(AsVariant(o));
                    return items;
                },
                [all](Call& call) {
                    const std::vector<FakePtr> items = all();
                    const _variant_t index = call.Value(0);
                    // A string index looks for an object with that Name. Folders are given a Name
                    // here, while mails, attachments and explorers are not, so in practice this
                    // finds folders.
                    if (index.vt == VT_BSTR) {
                        for (const FakePtr& o : items)
                            if (o->HasMember(L"Name") && SameText(_bstr_t(o->Stored(L"Name")).GetBSTR(), index.bstrVal))
                                return AsVariant(o);
                        InvalidArgument();
                    }
                    // Numeric indexes start at 1 as in Outlook: with two items, 1 gives items[0]
                    // and 2 gives items[1], while 0 and 3 are invalid.
                    const long i = call.Long(0);
                    if (i < 1 || i > static_cast<long>(items.size()))
                        InvalidArgument();
                    return AsVariant(items[i - 1]);
                });
        return list;
    }

    // Links a new folder into the tree without a journal entry or an event, which suits the
    // initial folders; AddFolder adds both for later ones. A null parent makes a root folder,
    // whose Parent property is the session.
    Folder* MakeFolder(Folder* parent, const std::wstring& name)
    {
        allFolders.push_back(std::make_unique<Folder>());
        Folder* f = allFolders.back().get();
        f->name = name;
        f->parent = parent;
        f->entryId = NewEntryId();
        if (parent)
            parent->children.push_back(f);
        f->object = MakeFake(journal, L"Folder(" + name + L")");
        f->items = List(L"Items(" + name + L")", [f] {
            std::vector<FakePtr> all;
            for (Mail* m : f->mails)
                all.push_back(m->object);
            return all;
        });
        f->items->Events(itemsEvents, settings.firstCookie);
        f->items->Method(L"Sort", {Required(L"Property", VT_BSTR), Optional(L"Descending")}, [f](Call& call) {
            // The fake sorts by the modification time only.
            const std::wstring property = call.Text(0);
            // The property name is accepted with or without brackets, in this exact spelling;
            // others are an invalid argument.
            if (property != L"LastModificationTime" && property != L"[LastModificationTime]")
                InvalidArgument();
            // Only a descending sort moves mails. Without Descending the flag is cleared and the
            // present order stays, and later mails go to the end.
            f->newestFirst = call.Bool(1, false);
            if (f->newestFirst) {
                std::vector<std::pair<DATE, Mail*>> byTime;
                // The time is read from the mail's fake object at each Sort, so a value changed
                // there since the last one counts.
                for (Mail* m : f->mails)
                    byTime.emplace_back(m->object->Stored(L"LastModificationTime").date, m);
                // A stable sort keeps mails with equal times in their present order: times 3, 5, 5
                // become 5, 5, 3 with the two fives as they stood.
                std::stable_sort(byTime.begin(), byTime.end(),
                                 [](const std::pair<DATE, Mail*>& a, const std::pair<DATE, Mail*>& b) { return a.first > b.first; });
                for (size_t i = 0; i < byTime.size(); ++i)
                    f->mails[i] = byTime[i].second;
            }
            return _variant_t();
        });
        f->folders = List(L"Folders(" + name + L")", [f] {
            std::vector<FakePtr> all;
            for (Folder* c : f->children)
                all.push_back(c->object);
            return all;
        });
        f->folders->Events(foldersEvents, settings.firstCookie);
        // Goes through AddFolder, so a folder added by a client fires the same event as one added
        // by a command. Type is accepted but not read.
        f->folders->Method(L"Add", {Required(L"Name", VT_BSTR), Optional(L"Type")}, [this, f](Call& call) {
            return AsVariant(AddFolder(f, call.Text(0))->object);
        });
        f->object->AnswerAs(ParseIid(kFolderIid));
        f->object->Value(L"Name", name.c_str(), Write::None)
            .Property(L"EntryID", [f](Call&) { return _variant_t(f->entryId.c_str()); })
            .Property(L"StoreID", [this](Call&) { return _variant_t(storeId.c_str()); })
            .Value(L"DefaultItemType", kMailItemType, Write::None)
            .Property(L"Items", [f](Call&) { return AsVariant(f->items); })
            .Property(L"Folders", [f](Call&) { return AsVariant(f->folders); })
            .Property(L"Parent", [this, f](Call&) { return AsVariant(f->parent ? f->parent->object : session); });
        return f;
    }

    // The parent must not be null. The folder is linked before FolderAdd fires, so a handler that
    // reads the Folders collection already finds it.
    Folder* AddFolder(Folder* parent, const std::wstring& name)
    {
        Folder* f = MakeFolder(parent, name);
        journal->Add(L"folder added " + name);
        parent->folders->Fire(foldersEvents, kFolderAdd, L"FolderAdd", {AsVariant(f->object)});
        return f;
    }

    // Searches all folders at every level in order of creation, so among folders of the same name
    // the oldest one wins. Returns null when there is none.
    Folder* FindFolder(const std::wstring& name) const
    {
        for (const auto& f : allFolders)
            if (SameText(f->name, name))
                return f.get();
        return nullptr;
    }

    // Makes the mail and its attachments but does not put it into the folder's mails; the caller
    // inserts it and fires the event. The folder may be null for a mail that is about to be sent.
    Mail* MakeMail(Folder* folder, const std::wstring& subject, const std::vector<std::wstring>& files)
    {
        allMails.push_back(std::make_unique<Mail>());
        Mail* m = allMails.back().get();
        m->folder = folder;
        m->subject = subject;
        m->files = files;
        m->object = MakeFake(journal, L"MailItem(" + subject + L")");
        // The attachment lambdas capture the path by value because they outlive the loop and its
        // reference.
        for (const std::wstring& file : files) {
            FakePtr a = MakeFake(journal, L"Attachment(" + FileOf(file) + L")");
            a->Value(L"FileName", FileOf(file).c_str(), Write::None)
                .Value(L"DisplayName", FileOf(file).c_str(), Write::None)
                .Method(L"SaveAsFile", {Required(L"Path", VT_BSTR)}, [file](Call& call) {
                    // An existing target file is overwritten. A failed copy is raised with the
                    // Windows error turned into an HRESULT.
                    if (!::CopyFileW(file.c_str(), call.Text(0).c_str(), FALSE))
                        Raise(HRESULT_FROM_WIN32(::GetLastError()), L"Cannot save the attachment.");
                    return _variant_t();
                })
                .Property(L"MAPIOBJECT", [this, file](Call&) {
                    _variant_t object;
                    object.vt = VT_UNKNOWN;
                    // Detach hands the reference over to the variant, which releases it when
                    // cleared. Each read makes a new MAPI object; it has no string properties,
                    // only the file as its data.
                    object.punkVal = MakeMapiObject(journal, L"Attach(" + FileOf(file) + L")", nullptr, file).Detach();
                    return object;
                });
            a->AnswerAs(ParseIid(kAttachmentIid));
            m->attachmentObjects.push_back(a);
        }
        m->attachments = List(L"Attachments(" + subject + L")", [m] { return m->attachmentObjects; });
        _variant_t modified;
        modified.vt = VT_DATE;
        // One reading of the clock serves LastModificationTime, ReceivedTime and SentOn, so the
        // three agree on a new mail.
        modified.date = Now();
        m->entryId = NewEntryId();
        m->object->AnswerAs(ParseIid(kMailItemIid));
        m->object->Value(L"Class", kMailClass, Write::None)
            .Value(L"EntryID", m->entryId.c_str(), Write::None)
            .Property(L"Subject", [m](Call&) { return _variant_t(m->subject.c_str()); })
            .Property(L"Body", [m](Call&) { return _variant_t(m->body.c_str()); },
                      [m](Call&, const _variant_t& value) {
                          // Body and HTMLBody are separate strings; writing one does not change
                          // the other.
                          m->body = BodyText(value);
                          m->saved = false;
                      })
            .Property(L"HTMLBody", [m](Call&) { return _variant_t(m->htmlBody.c_str()); },
                      [m](Call&, const _variant_t& value) {
                          m->htmlBody = BodyText(value);
                          m->saved = false;
                      })
            .Property(L"Saved", [m](Call&) { return _variant_t(m->saved); })
            .Method(L"Save", {}, [this, m](Call&) {
                // Save sets the flag and leaves a journal entry; the times and the mail's place in
                // its folder stay as they are.
                m->saved = true;
                journal->Add(L"saved " + m->subject);
                return _variant_t();
            })
            .Value(L"BodyFormat", 2L)
            .Value(L"LastModificationTime", modified, Write::None)
            .Value(L"ReceivedTime", modified, Write::None)
            .Value(L"SentOn", modified, Write::None)
            .Property(L"MAPIOBJECT", [this, m](Call&) {
                _variant_t object;
                object.vt = VT_UNKNOWN;
                // The property map is shared with the mail, so a MAPI object handed out earlier
                // also sees what a later mail-props command stores.
                object.punkVal = MakeMapiObject(journal, L"Message(" + m->subject + L")", m->mapiProperties).Detach();
                return object;
            })
            .Method(L"Send", {}, [this, m](Call&) {
                Send(m);
                return _variant_t();
            })
            .Property(L"Attachments", [m](Call&) { return AsVariant(m->attachments); })
            .Property(L"Parent", [m](Call&) { return AsVariant(m->folder ? m->folder->object : nullptr); })
            .Property(L"Application", [this](Call&) { return AsVariant(app); });
        return m;
    }

    // Needs the Inbox folder and the explorers collection to exist already, so Build calls it
    // last.
    Explorer* OpenExplorer()
    {
        allExplorers.push_back(std::make_unique<Explorer>());
        Explorer* e = allExplorers.back().get();
        e->current = FindFolder(L"Inbox");
        // Numbered by all explorers ever made, so the number of a closed one is not given out
        // again.
        e->object = MakeFake(journal, L"Explorer(" + std::to_wstring(allExplorers.size()) + L")");
        e->object->Events(explorerEvents, settings.firstCookie);
        e->selection = List(L"Selection", [e] {
            std::vector<FakePtr> all;
            for (Mail* m : e->selected)
                all.push_back(m->object);
            return all;
        });
        e->object->Property(L"CurrentFolder", [e](Call&) { return AsVariant(e->current->object); })
            .Property(L"Selection", [e](Call&) { return AsVariant(e->selection); })
            .Method(L"Activate", {}, [](Call&) { return _variant_t(); })
            .Method(L"Close", {}, [this, e](Call&) {
                CloseExplorer(e);
                return _variant_t();
            });
        // Joins the open list before NewExplorer fires, so ActiveExplorer already gives the new
        // explorer inside the handler.
        open.push_back(e);
        journal->Add(L"explorer opened");
        explorers->Fire(explorersEvents, kNewExplorer, L"NewExplorer", {AsVariant(e->object)});
        return e;
    }

    void CloseExplorer(Explorer* e)
    {
        // Close fires while the explorer is still listed and connected; only afterwards is it
        // taken out of the list and disconnected. Disconnecting first would keep the event from
        // its listeners.
        e->object->Fire(explorerEvents, kExplorerClose, L"Close", {});
        open.erase(std::remove(open.begin(), open.end(), e), open.end());
        journal->Add(L"explorer closed");
        e->object->Disconnect();
    }

    // The send of a new mail: ItemSend with a by-reference Cancel, then Sent Items unless an add-in
    // cancelled it.
    void Send(Mail* mail)
    {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT cancelArg;
        // The handler gets a pointer to the local cancel and sets it through that, so the variable
        // must live until Fire returns.
        cancelArg.vt = VT_BOOL | VT_BYREF;
        cancelArg.pboolVal = &cancel;
        app->Fire(appEvents, kItemSend, L"ItemSend", {AsVariant(mail->object), cancelArg});
        // A cancelled mail stays where it was. A new one has no folder, so it cannot be found by
        // subject or by id afterwards.
        if (cancel != VARIANT_FALSE) {
            journal->Add(L"send of " + mail->subject + L" cancelled by an add-in");
            return;
        }
        Folder* sent = FindFolder(L"Sent Items");
        // Taken out of its old folder first, so that a mail is listed in one folder at a time.
        if (mail->folder) {
            auto& before = mail->folder->mails;
            before.erase(std::remove(before.begin(), before.end(), mail), before.end());
        }
        mail->folder = sent;
        // A folder sorted newest first takes the mail at the front, another one at the end. The
        // insertion comes before ItemAdd so that the handler finds the mail in Items.
        sent->mails.insert(sent->newestFirst ? sent->mails.begin() : sent->mails.end(), mail);
        journal->Add(L"sent " + mail->subject);
        sent->items->Fire(itemsEvents, kItemAdd, L"ItemAdd", {AsVariant(mail->object)});
    }

    // Looks through the mails and then the folders. Entry ids are compared exactly, and Raise ends
    // the call when neither has the id.
    _variant_t ItemFromId(const std::wstring& entryId) const
    {
        for (const auto& m : allMails)
            if (m->folder && m->entryId == entryId)
                return AsVariant(m->object);
        for (const auto& f : allFolders)
            if (f->entryId == entryId)
                return AsVariant(f->object);
        Raise(kNotFound, L"The operation failed. An object could not be found.");
    }

    // Compares subjects exactly, whereas FindFolder goes through SameText. When several filed
    // mails share a subject, the one made first is returned.
    Mail* FindMail(const std::wstring& subject) const
    {
        for (const auto& m : allMails)
            if (m->folder && m->subject == subject)
                return m.get();
        return nullptr;
    }

    // The order matters: the folders must exist before the first explorer, which starts in the
    // Inbox, and the explorers collection must exist before NewExplorer is fired on it.
    void Build()
    {
        app = MakeFake(journal, L"Application");
        app->Events(appEvents, settings.firstCookie);
        session = MakeFake(journal, L"NameSpace(MAPI)");
        store = MakeFolder(nullptr, L"Personal Folders");
        for (const wchar_t* name : {L"Deleted Items", L"Inbox", L"Outbox", L"Sent Items", L"Drafts"})
            MakeFolder(store, name);
        Folder* publicFolders = MakeFolder(nullptr, L"Public Folders");
        // The inner call makes All Public Folders, which then becomes the parent of Announcements.
        MakeFolder(MakeFolder(publicFolders, L"All Public Folders"), L"Announcements");
        roots = List(L"Folders(root)", [this, publicFolders] { return std::vector<FakePtr>{store->object, publicFolders->object}; });
        roots->Events(foldersEvents, settings.firstCookie);
        session->AnswerAs(ParseIid(kNameSpaceIid));
        session->Property(L"Folders", [this](Call&) { return AsVariant(roots); })
            .Method(L"GetItemFromID", {Required(L"EntryIDItem", VT_BSTR), Optional(L"EntryIDStore")},
                    [this](Call& call) { return ItemFromId(call.Text(0)); })
            .Method(L"GetDefaultFolder", {Required(L"FolderType", VT_I4)}, [this](Call& call) {
                // Maps Outlook's default folder numbers to names, so 6 gives the Inbox; a number
                // not listed is an invalid argument. Each name must be one of the folders made
                // above, because the result of FindFolder is used without a null check.
                static const std::pair<long, const wchar_t*> defaults[] = {
                    {3, L"Deleted Items"}, {4, L"Outbox"}, {5, L"Sent Items"}, {6, L"Inbox"}, {16, L"Drafts"}};
                for (const auto& d : defaults)
                    if (d.first == call.Long(0))
                        return AsVariant(FindFolder(d.second)->object);
                InvalidArgument();
            })
            .Property(L"Application", [this](Call&) { return AsVariant(app); });
        explorers = List(L"Explorers", [this] {
            std::vector<FakePtr> all;
            for (Explorer* e : open)
                all.push_back(e->object);
            return all;
        });
        explorers->Events(explorersEvents, settings.firstCookie);
        explorers->AnswerAs(ParseIid(kExplorersIid));
        app->AnswerAs(ParseIid(kApplicationIid));
        app->Value(L"Name", L"Outlook", Write::None)
            .Property(L"Version", [this](Call&) { return _variant_t(settings.version.c_str()); })
            .Property(L"Session", [this](Call&) { return AsVariant(session); })
            .Method(L"GetNamespace", {Required(L"Type", VT_BSTR)}, [this](Call& call) {
                // MAPI is the one namespace type accepted; the same session object is returned
                // each time.
                if (!SameText(call.Text(0), L"MAPI"))
                    InvalidArgument();
                return AsVariant(session);
            })
            .Property(L"Explorers", [this](Call&) { return AsVariant(explorers); })
            .Property(L"ActiveExplorer", [this](Call&) { return AsVariant(open.empty() ? nullptr : open.back()->object); })
            .Property(L"ActiveInspector", [](Call&) { return AsVariant(nullptr); });
        // Opened during construction, before a client can hold any of these objects, so clients
        // find this explorer in Explorers and do not get its NewExplorer event.
        OpenExplorer();
    }
};

OutlookModel::OutlookModel(std::shared_ptr<Journal> journal, const HostSettings& settings)
    : m_impl(std::make_unique<Impl>(std::move(journal), settings))
{
    m_impl->Build();
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
OutlookModel::~OutlookModel() = default;

// Gives the pointer the model holds, without adding a reference for the caller.
IDispatch* OutlookModel::Application() const { return m_impl->app.Get(); }

// Carries out one command: w[0] is its name and the rest are its arguments, so w must not be
// empty. Returns false for an unknown command, too few words or a target that does not exist, and
// true once the change is made and its events are fired.
bool OutlookModel::Run(const std::vector<std::wstring>& w)
{
    Impl& m = *m_impl;
    const std::wstring& command = w[0];
    // The start is limited to the word count, so asking for words past the end gives an empty
    // list.
    auto rest = [&](size_t from) { return std::vector<std::wstring>(w.begin() + std::min(from, w.size()), w.end()); };
    if (command == L"mail" && w.size() >= 3) {
        Impl::Folder* folder = m.FindFolder(w[1]);
        if (!folder)
            return false;
        Impl::Mail* mail = m.MakeMail(folder, w[2], rest(3));
        // Inserted before ItemAdd fires, at the front if the folder was sorted newest first.
        folder->mails.insert(folder->newestFirst ? folder->mails.begin() : folder->mails.end(), mail);
        m.journal->Add(L"mail arrived in " + folder->name + L": " + w[2]);
        folder->items->Fire(m.itemsEvents, kItemAdd, L"ItemAdd", {AsVariant(mail->object)});
        // NewMail comes from the application, after ItemAdd, and only for mail arriving in the
        // Inbox.
        if (SameText(folder->name, L"Inbox"))
            m.app->Fire(m.appEvents, kNewMail, L"NewMail", {});
        return true;
    }
    if (command == L"send" && w.size() >= 2) {
        // The mail starts without a folder; Send files it in Sent Items unless a handler cancels.
        m.Send(m.MakeMail(nullptr, w[1], rest(2)));
        return true;
    }
    if (command == L"mail-props" && w.size() >= 4) {
        Impl::Mail* mail = m.FindMail(w[1]);
        if (!mail)
            return false;
        const unsigned long tags[] = {0x0C1A001E, 0x0E04001E, 0x0E03001E, 0x0E02001E};  // sender, to, cc, bcc
        // Word 2 goes to the first tag and word 5 to the last, and further words are ignored. A
        // command with two values sets sender and to and leaves cc and bcc untouched.
        for (size_t i = 2; i < w.size() && i - 2 < 4; ++i) {
            std::string bytes;
            // The tags are of the 8-bit string type, so the text is converted to the system's ANSI
            // code page before it is stored.
            lumivale::FromWide(CP_ACP, w[i].c_str(), w[i].size(), bytes);
            (*mail->mapiProperties)[tags[i - 2]] = bytes;
        }
        return true;
    }
    if (command == L"fail" && w.size() >= 4) {
        // fail <Application|NameSpace|Explorers|Explorer|folder name[.Items|.Folders]|mail subject[/attachment]>
        //      <member> <code> [times] [description]
        FakeObject* target = nullptr;
        // Takes a suffix off the target and looks up the folder before it: "Inbox.Items" with
        // ".Items" leaves "Inbox". The target must be longer than the suffix, so ".Items" alone
        // names no folder.
        const auto collection = [&](const wchar_t* suffix) -> Impl::Folder* {
            const std::wstring tail = suffix;
            if (w[1].size() <= tail.size() || !SameText(w[1].substr(w[1].size() - tail.size()), tail))
                return nullptr;
            return m.FindFolder(w[1].substr(0, w[1].size() - tail.size()));
        };
        // The first match wins: the fixed names, then a folder's collections, then folders, then
        // mails. A mail whose whole subject contains a slash is therefore found before the
        // attachment form is tried.
        if (w[1] == L"Application")
            target = m.app.Get();
        else if (w[1] == L"NameSpace")
            target = m.session.Get();
        else if (w[1] == L"Explorers")
            target = m.explorers.Get();
        else if (w[1] == L"Explorer" && !m.open.empty())
            target = m.open.back()->object.Get();
        else if (Impl::Folder* folder = collection(L".Items"))
            target = folder->items.Get();
        else if (Impl::Folder* folder = collection(L".Folders"))
            target = folder->folders.Get();
        else if (Impl::Folder* folder = m.FindFolder(w[1]))
            target = folder->object.Get();
        else if (Impl::Mail* mail = m.FindMail(w[1]))
            target = mail->object.Get();
        else if (w[1].find(L'/') != std::wstring::npos) {
            // <mail subject>/<attachment file name>: that attachment of the mail
            const size_t slash = w[1].rfind(L'/');
            // Splitting at the last slash lets the subject contain slashes itself: "a/b/x.pdf"
            // means the attachment x.pdf of the mail "a/b".
            if (Impl::Mail* owner = m.FindMail(w[1].substr(0, slash)))
                for (size_t i = 0; i < owner->files.size() && i < owner->attachmentObjects.size(); ++i)
                    if (SameText(FileOf(owner->files[i]), w[1].substr(slash + 1)))
                        target = owner->attachmentObjects[i].Get();
        }
        if (!target)
            return false;
        // Base 0 takes the code as hex with a 0x prefix or as decimal. An unsigned parse is needed
        // because failure codes such as 0x80004005 do not fit a signed long.
        const HRESULT code = static_cast<HRESULT>(std::wcstoul(w[3].c_str(), nullptr, 0));
        const int times = w.size() > 4 ? static_cast<int>(std::wcstol(w[4].c_str(), nullptr, 10)) : -1;
        target->Fail(w[2].c_str(), code, w.size() > 5 ? w[5] : std::wstring(), times);
        return true;
    }
    if (command == L"select" && w.size() >= 2) {
        Impl::Mail* mail = m.FindMail(w[1]);
        if (!mail || m.open.empty())
            return false;
        Impl::Explorer* e = m.open.back();
        // FindMail returns only mails that are in a folder, so current stays non-null, which the
        // CurrentFolder property needs. Folder and selection are both set before the event so that
        // its handler reads the new values.
        e->current = mail->folder;
        e->selected = {mail};
        e->object->Fire(m.explorerEvents, kSelectionChange, L"SelectionChange", {});
        return true;
    }
    if (command == L"explorer-open") {
        m.OpenExplorer();
        return true;
    }
    if (command == L"explorer-close") {
        if (m.open.empty())
            return false;
        // Closes the explorer opened last, the one ActiveExplorer gives.
        m.CloseExplorer(m.open.back());
        return true;
    }
    if (command == L"folder-add" && w.size() >= 3) {
        Impl::Folder* parent = m.FindFolder(w[1]);
        if (!parent)
            return false;
        m.AddFolder(parent, w[2]);
        return true;
    }
    if (command == L"folder-remove" && w.size() >= 2) {
        Impl::Folder* f = m.FindFolder(w[1]);
        // A root folder has no parent whose list it could leave, so it cannot be removed.
        if (!f || !f->parent)
            return false;
        auto& siblings = f->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), f), siblings.end());
        m.journal->Add(L"folder removed " + f->name);
        // FolderRemove carries no argument, so a handler has to compare the collection, which
        // already lacks the folder. The folder's own object is disconnected only after the event.
        f->parent->folders->Fire(m.foldersEvents, kFolderRemove, L"FolderRemove", {});
        f->object->Disconnect();
        return true;
    }
    return false;
}

void OutlookModel::Quit()
{
    Impl& m = *m_impl;
    // Closes the newest explorer first. CloseExplorer takes it out of the open list, which is what
    // ends this loop; the application's Quit event follows once none is left.
    while (!m.open.empty())
        m.CloseExplorer(m.open.back());
    m.app->Fire(m.appEvents, kQuit, L"Quit", {});
}

void OutlookModel::Dispose()
{
    Impl& m = *m_impl;
    // Walks the owning vectors rather than the tree, so removed folders, closed explorers and
    // mails that were never filed are reached too. The application object is disposed last.
    for (auto& f : m.allFolders)
        for (FakeObject* o : {f->object.Get(), f->items.Get(), f->folders.Get()})
            o->Dispose();
    for (auto& mail : m.allMails) {
        for (auto& a : mail->attachmentObjects)
            a->Dispose();
        mail->attachments->Dispose();
        mail->object->Dispose();
    }
    for (auto& e : m.allExplorers) {
        e->selection->Dispose();
        e->object->Dispose();
    }
    for (FakeObject* o : {m.roots.Get(), m.explorers.Get(), m.session.Get(), m.app.Get()})
        o->Dispose();
}

}  // namespace fakeoffice
