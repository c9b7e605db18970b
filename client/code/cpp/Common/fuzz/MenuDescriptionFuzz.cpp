// Reads bytes as the elements of a menu description (UTF-8 lines "name:value"; empty names and
// values are kept) and checks what the reader makes of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "VantorConnMsgProtocol.h"
#include "menu.h"

using namespace lumivale;

namespace lumivale {
// The host build has no logger.
void MenuLogDebug(const wchar_t*, const std::wstring&) {}
}  // namespace lumivale

namespace {

// Counts in itemElements the elements that the parser will accept, by the same test (name starts
// with "Item", value not empty). The count is an upper bound for the parsed items.
ConnMsg BuildMessage(const std::wstring& text, int& itemElements)
{
    ConnMsg message;
    message.header.reset(new ConnMsgHeader);
    message.header->Set(RPY, L"VantorAddin1", 12);
    message.elements.reset(new ConnMsgElementList);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(L'\n', from);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(from, end - from);
        const size_t colon = line.find(L':');
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        // Without a colon, find gives npos and substr takes the whole line as the name; the value
        // is then empty.
        element->name = line.substr(0, colon);
        element->value = colon == std::wstring::npos ? std::wstring() : line.substr(colon + 1);
        if (element->name.compare(0, 4, L"Item") == 0 && !element->value.empty())
            ++itemElements;
        message.elements->Append(std::move(element));
        // After the last line this steps past the end of the text and stops the loop. A final
        // newline therefore adds no element, while an empty line in the middle adds one with an
        // empty name and value.
        from = end + 1;
    }
    return message;
}

bool SameItems(const MenuDescription& a, const MenuDescription& b)
{
    if (a.Size() != b.Size() || a.HasToolbar() != b.HasToolbar())
        return false;
    // The sizes were compared above, so testing x alone keeps y in range too.
    for (auto x = a.Items().begin(), y = b.Items().begin(); x != a.Items().end(); ++x, ++y) {
        const MenuItem& i = x->second;
        const MenuItem& j = y->second;
        if (x->first != y->first || i.parent != j.parent || i.id != j.id || i.spare != j.spare || i.bitmap != j.bitmap ||
            i.caption != j.caption || i.tooltip != j.tooltip || i.enabled != j.enabled || i.checked != j.checked ||
            i.kind != j.kind || i.tag != j.tag)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring text = DecodeUtf8(reinterpret_cast<const char*>(data), size);
    int itemElements = 0;
    const ConnMsg message = BuildMessage(text, itemElements);

    MenuDescription description;
    ParseMenuResponse(description, message);
    // Fewer items than elements is fine: two "Item1" lines count 2 but leave one item.
    if (description.Size() > itemElements)
        std::abort();
    bool toolbar = false;
    for (const auto& entry : description.Items()) {
        const MenuItem& item = entry.second;
        if (item.tag.compare(0, 9, L"Lumivale.") != 0)
            std::abort();
        // The kind is left out because the ninth field takes the rest of the text and may hold
        // "|".
        for (const std::wstring* field : {&item.parent, &item.id, &item.spare, &item.bitmap, &item.caption, &item.tooltip})
            if (field->find(L'|') != std::wstring::npos)
                std::abort();
        // At must return the very same object. Find may return an earlier item with the same
        // parent and id, so its parent is compared and not its address.
        if (&description.At(entry.first) != &item || description.Find(item.parent, item.id).parent != item.parent)
            std::abort();
        toolbar = toolbar || item.parent == MenuParentToolbar;
    }
    // Checked in one direction: when a toolbar item is overwritten by a later item of the same
    // number, the flag stays set with no toolbar item left.
    if (toolbar && !description.HasToolbar())
        std::abort();

    // A second parse needs an empty description; reading the response again gives the same one.
    if (!description.IsEmpty()) {
        MenuDescription copy = description;
        try {
            ParseMenuResponse(copy, message);
            // Reached when the parse did not throw; abort raises no exception, so the handler
            // below cannot swallow it.
            std::abort();
        } catch (const invalid_state&) {
        }
    }
    MenuDescription again = description;
    again.ReadResponse(message);
    if (!SameItems(description, again))
        std::abort();
    again.RemoveItemsOf(MenuParentToolbar);
    for (const auto& entry : again.Items())
        if (entry.second.parent == MenuParentToolbar)
            std::abort();
    // The two halves serve as folder and name; the result is not compared, the call just has to
    // survive.
    if (!text.empty())
        JoinPath(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    return 0;
}
