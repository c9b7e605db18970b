/*
 * Plays the Office command bars for an add-in under test: a tree of bars, control lists and
 * controls, each with a fake automation object whose handlers read and change the tree. The
 * constructor builds the menu bar from a given menu, adds two empty toolbars and publishes the
 * collection; from there the add-in finds, adds and deletes controls by automation calls. The test
 * looks at the same tree through the Find methods and presses buttons with Click. Handlers hold
 * plain pointers into the tree, so its records stay allocated for as long as the model lives, and
 * Dispose goes through deleted ones too.
 */
#include "CommandBars.h"

#include <olectl.h>

#include <algorithm>

using lumivale::ComPtr;

namespace fakeoffice {

namespace {

const long kButton = 1;
// Only a control of this type gets a child list and a Controls property.
const long kPopup = 10;

}  // namespace

const IID& ButtonEventsIid()
{
    static const IID iid = ParseIid(L"{000C0351-0000-0000-C000-000000000046}");
    return iid;
}

std::vector<BuiltInControl> StandardMenu(const std::vector<long>& extraFileIds)
{
    std::vector<BuiltInControl> file = {
        {18, L"&New...", {}},   {23, L"&Open...", {}},     {106, L"&Close", {}}, {3, L"&Save", {}},
        {748, L"Save &As...", {}}, {30095, L"Sen&d To", {{2188, L"&Mail Recipient (as Attachment)...", {}}}},
    };
    // These have no caption, so Populate names them by number: id 500 becomes "Built-in 500". They
    // stand just before Exit.
    for (long id : extraFileIds)
        file.push_back({id, nullptr, {}});
    file.push_back({752, L"E&xit", {}});
    return {
        {30002, L"&File", file},
        {30003, L"&Edit", {{19, L"&Copy", {}}, {22, L"&Paste", {}}}},
        {30004, L"&View", {{30045, L"&Toolbars", {}}}},
        {30005, L"&Insert", {}},
        {30006, L"F&ormat", {}},
        {30007, L"&Tools", {{30072, L"&Options...", {}}}},
        {30009, L"&Window", {{303, L"&New Window", {}}}},
        {30010, L"&Help", {}},
    };
}

struct CommandBarModel::Impl {
    struct Bar;
    struct Control;
    // The controls of one bar or one popup. The order of items is what the 1-based indexes count.
    struct List {
        FakePtr object;
        std::vector<Control*> items;
        // The bar at the root, for the list of a nested popup as well, so Parent of a control
        // inside a popup answers the bar and not the popup.
        Bar* bar = nullptr;
    };
    // The control's state as the model sees it. Caption, tag and picture live here and the
    // property handlers read them from here; plain values such as Visible are stored in the fake
    // object instead.
    struct Control {
        FakePtr object;
        long type = kButton;
        long id = 1;
        bool builtIn = false;
        std::wstring caption, tag;
        _variant_t picture = AsVariant(nullptr);  // Nothing until a picture is set
        List* children = nullptr;  // popups; lists are owned by `lists`
        List* parent = nullptr;
    };
    struct Bar {
        FakePtr object;
        std::wstring name;
        bool builtIn = false;
        List* controls = nullptr;
    };

    std::shared_ptr<Journal> journal;
    // Passed unchanged to the Events call of each control.
    DWORD firstCookie;
    std::vector<BuiltInControl> known;  // captions of built-in ids
    FakePtr collection;
    // The bars that exist now, in index order. Deleting a bar takes it out of here only, so
    // searches and counts no longer see it.
    std::vector<Bar*> bars;
    // Every bar and control ever made: a deleted one stays here (disconnected) while callers may
    // still hold its object.
    std::vector<std::unique_ptr<Bar>> allBars;
    std::vector<std::unique_ptr<Control>> allControls;
    std::vector<std::unique_ptr<List>> lists;

    Impl(std::shared_ptr<Journal> j, DWORD cookie) : journal(std::move(j)), firstCookie(cookie) {}

    // Looks through the menu depth-first for the caption of a built-in id. Null means unknown; an
    // entry listed without a caption gives null as well.
    const wchar_t* KnownCaption(long id, const std::vector<BuiltInControl>& in) const
    {
        for (const BuiltInControl& c : in) {
            if (c.id == id)
                return c.caption;
            if (const wchar_t* found = KnownCaption(id, c.children))
                return found;
        }
        return nullptr;
    }

    // The name used in the journal. A tag wins over the rest: a control tagged "x" is Control(x),
    // an untagged built-in Save is Control(3 &Save), and an untagged custom one shows its caption
    // alone.
    static std::wstring ControlName(const Control& c)
    {
        if (!c.tag.empty())
            return L"Control(" + c.tag + L")";
        return L"Control(" + (c.builtIn ? std::to_wstring(c.id) + L" " : std::wstring()) + c.caption + L")";
    }

    static long IndexOf(const Control& c)
    {
        const auto& items = c.parent->items;
        return static_cast<long>(std::find(items.begin(), items.end(), &c) - items.begin()) + 1;
    }

    // Depth-first search of a list (and its popups when recursive).
    static Control* Search(const List& list, const Call& call, bool recursive)
    {
        // Arguments 0 to 3 are Type, Id, Tag and Visible, and an omitted one matches anything.
        // Visible given as false does not filter; given as true it tests the control's own flag,
        // so children of a hidden popup can still be found. A popup is tested before its children:
        // Id 3 in the standard menu fails on File, then on 18, 23 and 106 inside it, and matches
        // Save.
        for (Control* c : list.items) {
            const bool match = (!call.Has(0) || call.Long(0) == c->type) && (!call.Has(1) || call.Long(1) == c->id) &&
                               (!call.Has(2) || call.Text(2) == c->tag) &&
                               (!call.Has(3) || !call.Bool(3) || c->object->Stored(L"Visible").boolVal != VARIANT_FALSE);
            if (match)
                return c;
            if (recursive && c->children)
                if (Control* found = Search(*c->children, call, true))
                    return found;
        }
        return nullptr;
    }

    // No control becomes Nothing for the caller, not an error.
    static _variant_t Found(Control* c) { return AsVariant(c ? static_cast<IDispatch*>(c->object.Get()) : nullptr); }

    List* MakeList(const std::wstring& owner, Bar* bar)
    {
        auto list = std::make_unique<List>();
        // The handlers capture this plain pointer. It stays good when the unique_ptr is moved into
        // lists below, because the List itself does not move.
        List* self = list.get();
        self->bar = bar;
        self->object = MakeFake(journal, L"Controls(" + owner + L")");
        self->object->Property(L"Count", [self](Call&) { return _variant_t(static_cast<long>(self->items.size())); })
            .Collection(
                [self] {
                    std::vector<_variant_t> all;
                    for (Control* c : self->items)
                        all.push_back(AsVariant(c->object.Get()));
                    return all;
                },
                [self](Call& call) {
                    const _variant_t index = call.Value(0);
                    // A text picks the first control whose caption matches; other values are taken
                    // as a position from 1. The code after each InvalidArgument call counts on
                    // that call not returning.
                    if (index.vt == VT_BSTR) {
                        for (Control* c : self->items)
                            if (SameText(c->caption, index.bstrVal))
                                return Found(c);
                        InvalidArgument();
                    }
                    const long i = call.Long(0);
                    if (i < 1 || i > static_cast<long>(self->items.size()))
                        InvalidArgument();
                    return Found(self->items[i - 1]);
                })
            .Method(L"Add",
                    {Optional(L"Type"), Optional(L"Id"), Optional(L"Parameter"), Optional(L"Before"), Optional(L"Temporary")},
                    [this, self](Call& call) {
                        // Before is a 1-based position, and leaving it out means one past the end.
                        // With three controls, 1 inserts at offset 0, and 4 or no value appends at
                        // offset 3; 0 and 5 are refused.
                        const long before = call.Has(3) ? call.Long(3) : static_cast<long>(self->items.size()) + 1;
                        if (before < 1 || before > static_cast<long>(self->items.size()) + 1)
                            InvalidArgument();
                        const long id = call.Long(1, 1);
                        // Id 1, the default, makes a custom control with an empty caption. Another
                        // id must have a caption in the menu the model was built with, and the new
                        // control then counts as built-in.
                        const wchar_t* caption = id != 1 ? KnownCaption(id, known) : nullptr;
                        if (id != 1 && !caption)
                            InvalidArgument();
                        Control* c = MakeControl(self, call.Long(0, kButton), id, caption ? caption : L"", id != 1, before - 1);
                        c->object->Stored(L"Parameter") = call.Text(2).c_str();
                        return Found(c);
                    });
        lists.push_back(std::move(list));
        return self;
    }

    // Creates the record, links it into the parent at the 0-based offset, and gives it its
    // automation object. The caller checks the offset, which must lie between 0 and the number of
    // items.
    Control* MakeControl(List* parent, long type, long id, const std::wstring& caption, bool builtIn, long at)
    {
        allControls.push_back(std::make_unique<Control>());
        Control* c = allControls.back().get();
        c->type = type;
        c->id = id;
        c->builtIn = builtIn;
        c->caption = caption;
        c->parent = parent;
        parent->items.insert(parent->items.begin() + at, c);
        // ControlName reads builtIn, id and caption, so those are set before the object is made.
        c->object = MakeFake(journal, ControlName(*c));
        c->object->Events(ButtonEventsIid(), firstCookie);
        // These are kept by the fake object itself. Search reads Visible from there through
        // Stored, so a change the add-in makes affects later searches.
        c->object->Value(L"Parameter", L"")
            .Value(L"TooltipText", L"")
            .Value(L"Visible", true)
            .Value(L"Enabled", true)
            .Value(L"BeginGroup", false)
            .Value(L"Priority", 0L)
            .Value(L"State", 0L)
            .Value(L"Style", 0L)
            .Value(L"FaceId", 0L)
            .Value(L"OnAction", L"")
            .Property(L"Picture", [c](Call&) { return c->picture; },
                      [c](Call&, const _variant_t& v) {
                          // Office takes only a picture object (IPictureDisp) here.
                          lumivale::ComPtr<IPictureDisp> picture;
                          // The type is tested first because pdispVal means something only in a
                          // VT_DISPATCH variant. A null object is refused too, so a picture can be
                          // replaced but not set back to Nothing. The queried interface serves
                          // only as the test; the variant itself is kept.
                          if (v.vt != VT_DISPATCH || !v.pdispVal ||
                              FAILED(v.pdispVal->QueryInterface(IID_IPictureDisp, picture.PutVoid())))
                              Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
                          c->picture = v;
                      },
                      {}, Write::ValueOrReference)
            .Property(L"Caption", [c](Call&) { return _variant_t(c->caption.c_str()); },
                      [c](Call&, const _variant_t& v) {
                          c->caption = static_cast<const wchar_t*>(_bstr_t(v));
                          // Keeps the journal name in step with the caption. With a tag set the
                          // name stays the same, since the tag decides it.
                          c->object->Rename(ControlName(*c));
                      })
            .Property(L"Tag", [c](Call&) { return _variant_t(c->tag.c_str()); },
                      [c](Call&, const _variant_t& v) {
                          c->tag = static_cast<const wchar_t*>(_bstr_t(v));
                          c->object->Rename(ControlName(*c));
                      })
            .Property(L"Id", [c](Call&) { return _variant_t(c->id); })
            .Property(L"Type", [c](Call&) { return _variant_t(c->type); })
            .Property(L"BuiltIn", [c](Call&) { return _variant_t(c->builtIn); })
            .Property(L"Index", [c](Call&) { return _variant_t(IndexOf(*c)); })
            .Property(L"Parent", [c](Call&) {
                return AsVariant(c->parent->bar ? static_cast<IDispatch*>(c->parent->bar->object.Get()) : nullptr);
            })
            .Method(L"Execute", {}, [this, c](Call&) {
                // Execute only leaves a journal line; the button's event handler is run by
                // CommandBarModel::Click.
                journal->Add(L"executed " + c->object->Name());
                return _variant_t();
            })
            .Method(L"Delete", {Optional(L"Temporary")}, [this, c](Call&) {
                Delete(c);
                return _variant_t();
            });
        if (type == kPopup) {
            // The child list's object is named after the caption given at creation, and a later
            // caption change renames only the control.
            List* children = c->children = MakeList(caption, parent->bar);
            c->object->Property(L"Controls", [children](Call&) { return AsVariant(children->object.Get()); });
        }
        return c;
    }

    // Removes a control and, for a popup, what is inside it. The record itself is kept, as the
    // handlers still point to it.
    void Delete(Control* c)
    {
        // Each nested call takes its control out of this list, which is what ends the loop. Going
        // from the back, a popup holding A and B is journaled as B, A, then the popup.
        if (List* children = c->children)
            while (!children->items.empty())
                Delete(children->items.back());
        auto& items = c->parent->items;
        items.erase(std::remove(items.begin(), items.end(), c), items.end());
        journal->Add(L"deleted " + c->object->Name());
        c->object->Disconnect();
    }

    void Populate(List* list, const std::vector<BuiltInControl>& controls)
    {
        for (const BuiltInControl& spec : controls) {
            const std::wstring caption = spec.caption ? spec.caption : L"Built-in " + std::to_wstring(spec.id);
            // Children decide the type: File lists some and becomes a popup, Insert lists none and
            // becomes a button. Appending at the current size keeps the order of the menu.
            Control* c = MakeControl(list, spec.children.empty() ? kButton : kPopup, spec.id, caption, true,
                                     static_cast<long>(list->items.size()));
            if (c->children)
                Populate(c->children, spec.children);
        }
    }

    // Creates a bar with an empty control list and appends it to bars, which gives it the highest
    // index. Rows count from 1 and are 26 high, so row 1 has Top 0 and row 2 has Top 26.
    Bar* MakeBar(const std::wstring& name, bool builtIn, bool visible, long position, long row, long left, long width)
    {
        allBars.push_back(std::make_unique<Bar>());
        Bar* bar = allBars.back().get();
        bar->name = name;
        bar->builtIn = builtIn;
        bars.push_back(bar);
        bar->object = MakeFake(journal, L"CommandBar(" + name + L")");
        List* controls = bar->controls = MakeList(name, bar);
        bar->object->Property(L"Name", [bar](Call&) { return _variant_t(bar->name.c_str()); },
                              [bar](Call&, const _variant_t& v) { bar->name = static_cast<const wchar_t*>(_bstr_t(v)); })
            .Property(L"NameLocal", [bar](Call&) { return _variant_t(bar->name.c_str()); })
            .Property(L"BuiltIn", [bar](Call&) { return _variant_t(bar->builtIn); })
            .Property(L"Index", [this, bar](Call&) {
                return _variant_t(static_cast<long>(std::find(bars.begin(), bars.end(), bar) - bars.begin()) + 1);
            })
            .Property(L"Controls", [controls](Call&) { return AsVariant(controls->object.Get()); })
            .Value(L"Visible", visible)
            .Value(L"Enabled", true)
            .Value(L"Position", position)
            .Value(L"RowIndex", row)
            .Value(L"Left", left)
            .Value(L"Top", (row - 1) * 26L)
            .Value(L"Width", width)
            .Value(L"Height", 26L)
            .Value(L"Type", 0L)
            .Value(L"Protection", 0L)
            .Method(L"FindControl", {Optional(L"Type"), Optional(L"Id"), Optional(L"Tag"), Optional(L"Visible"), Optional(L"Recursive")},
                    [controls](Call& call) { return Found(Search(*controls, call, call.Bool(4))); })
            .Method(L"Delete", {}, [this, bar, controls](Call&) {
                // Built-in bars cannot be deleted. For a custom one the controls go first, so that
                // each is journaled and disconnected before its bar.
                if (bar->builtIn)
                    InvalidArgument();
                while (!controls->items.empty())
                    Delete(controls->items.back());
                // Bars after the deleted one move down by one index.
                bars.erase(std::remove(bars.begin(), bars.end(), bar), bars.end());
                journal->Add(L"deleted " + bar->object->Name());
                bar->object->Disconnect();
                return _variant_t();
            });
        return bar;
    }

    // Returns the first match over the present bars and their popups, or null. Deleted controls
    // are not reached, because they are in no list any more.
    Control* Anywhere(const std::function<bool(const Control&)>& match) const
    {
        // A std::function, because the walk has to call itself by name; the reference capture is
        // fine as it is used only within this call.
        std::function<Control*(const List&)> walk = [&](const List& list) -> Control* {
            for (Control* c : list.items) {
                if (match(*c))
                    return c;
                if (c->children)
                    if (Control* found = walk(*c->children))
                        return found;
            }
            return nullptr;
        };
        for (Bar* bar : bars)
            if (Control* found = walk(*bar->controls))
                return found;
        return nullptr;
    }
};

CommandBarModel::CommandBarModel(std::shared_ptr<Journal> journal, const std::wstring& menuBarName,
                                 const std::vector<BuiltInControl>& menu, DWORD firstCookie)
    : m_impl(std::make_unique<Impl>(std::move(journal), firstCookie))
{
    Impl& m = *m_impl;
    // The same menu fills the menu bar and later supplies the captions when Add is called with a
    // built-in id.
    m.known = menu;
    Impl::Bar* menuBar = m.MakeBar(menuBarName, true, true, 1, 1, 0, 600);
    m.Populate(menuBar->controls, menu);
    // The two toolbars share row 2: Standard covers 0 to 400 and Formatting begins at 400.
    m.MakeBar(L"Standard", true, true, 1, 2, 0, 400);
    m.MakeBar(L"Formatting", true, true, 1, 2, 400, 350);
    m.collection = MakeFake(m.journal, L"CommandBars");
    // The handlers keep a plain pointer to the Impl, which is valid only while the model lives.
    Impl* self = m_impl.get();
    m.collection->Property(L"Count", [self](Call&) { return _variant_t(static_cast<long>(self->bars.size())); })
        .Collection(
            [self] {
                std::vector<_variant_t> all;
                for (Impl::Bar* bar : self->bars)
                    all.push_back(AsVariant(bar->object.Get()));
                return all;
            },
            [self](Call& call) {
                const _variant_t index = call.Value(0);
                if (index.vt == VT_BSTR) {
                    for (Impl::Bar* bar : self->bars)
                        if (SameText(bar->name, index.bstrVal))
                            return AsVariant(bar->object.Get());
                    InvalidArgument();
                }
                const long i = call.Long(0);
                if (i < 1 || i > static_cast<long>(self->bars.size()))
                    InvalidArgument();
                return AsVariant(self->bars[i - 1]->object.Get());
            })
        .Method(L"Add", {Optional(L"Name"), Optional(L"Position"), Optional(L"MenuBar"), Optional(L"Temporary")},
                [self](Call& call) {
                    // Without a name the bar is numbered by count: with three bars it becomes
                    // "Custom 4". A name already in use is refused.
                    const std::wstring name = call.Text(0, L"Custom " + std::to_wstring(self->bars.size() + 1));
                    for (Impl::Bar* bar : self->bars)
                        if (SameText(bar->name, name))
                            InvalidArgument();
                    long row = 1;
                    // The new bar gets a row below the lowest one: rows 1, 2 and 2 give 3, hence
                    // Top 52. lVal is read directly, so RowIndex has to be stored as a long.
                    for (Impl::Bar* bar : self->bars)
                        row = std::max(row, bar->object->Stored(L"RowIndex").lVal + 1);
                    return AsVariant(self->MakeBar(name, false, false, call.Long(1, 1), row, 0, 100)->object.Get());
                })
        .Method(L"FindControl", {Optional(L"Type"), Optional(L"Id"), Optional(L"Tag"), Optional(L"Visible")}, [self](Call& call) {
            // Goes through the bars in index order and always looks inside popups, unlike
            // FindControl of a single bar, where the caller's Recursive argument decides.
            for (Impl::Bar* bar : self->bars)
                if (Impl::Control* found = Impl::Search(*bar->controls, call, true))
                    return Impl::Found(found);
            return AsVariant(nullptr);
        });
}

// Defined after Impl, because the unique_ptr needs the complete type to delete it.
CommandBarModel::~CommandBarModel() = default;

IDispatch* CommandBarModel::CommandBars() const { return m_impl->collection.Get(); }

FakeObject* CommandBarModel::FindByTag(const std::wstring& tag) const
{
    // Untagged controls have an empty tag, so an empty text finds the first of them. Null means no
    // present control has the tag.
    Impl::Control* c = m_impl->Anywhere([&](const Impl::Control& c) { return c.tag == tag; });
    return c ? c->object.Get() : nullptr;
}

FakeObject* CommandBarModel::FindById(long id) const
{
    // Custom controls share id 1, so the search by id is of use for built-in ones; to tell custom
    // ones apart, use the tag.
    Impl::Control* c = m_impl->Anywhere([&](const Impl::Control& c) { return c.id == id; });
    return c ? c->object.Get() : nullptr;
}

long CommandBarModel::IdOf(FakeObject* control) const
{
    // Looks at every control ever made, so the id of a deleted one can still be asked for. 0 means
    // the object is not a control of this model.
    for (const auto& c : m_impl->allControls)
        if (c->object.Get() == control)
            return c->id;
    return 0;
}

bool CommandBarModel::Click(FakeObject* control)
{
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT cancelArg;
    // Cancel goes by reference: a handler writes through pboolVal into the local variable above,
    // and its value is read after Fire returns. The result is true when a handler asked to cancel.
    // Enabled and Visible are not looked at here.
    cancelArg.vt = VT_BOOL | VT_BYREF;
    cancelArg.pboolVal = &cancel;
    const _variant_t self = AsVariant(control);
    control->Fire(ButtonEventsIid(), kClickDispId, L"Click", {self, cancelArg});
    return cancel != VARIANT_FALSE;
}

void CommandBarModel::Dispose()
{
    // Uses the owning lists, not bars, so that objects of deleted controls and bars, which callers
    // may still hold, are disposed of as well. The collection goes last.
    for (auto& c : m_impl->allControls)
        c->object->Dispose();
    for (auto& list : m_impl->lists)
        list->object->Dispose();
    for (auto& bar : m_impl->allBars)
        bar->object->Dispose();
    m_impl->collection->Dispose();
}

}  // namespace fakeoffice
