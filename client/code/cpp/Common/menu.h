// Menus that the Java application supplies: the request "MenuShow" that asks for a menu for some
// files, the description that comes back (one "Item<n>" element per item), and the event
// "MenuInvoke" that reports the item the user chose. Shared by the Office add-ins and the
// Explorer context menu.
//
// An item text has nine fields separated by "|" (no escape exists for "|"):
//   parent | id | spare | bitmap | caption | tooltip | enabled | checked | kind
// e.g. Item3:toolbar.vantor|cmd.save|x|101|&Save|Save a version|true|false|
//
// The model and its reader (MenuItem, MenuDescription, ParseMenuResponse, JoinPath; menu_parse.cpp)
// are free of system calls so that they also build on the host for fuzzing; building and sending
// the messages needs a connector (menu.cpp, Windows only).
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exceptions.h"
#ifdef _WIN32
#include "IAddinConnector.h"
#else
namespace lumivale {
struct ConnMsg;
}
#endif

namespace lumivale {

// Element names and values of the menu exchange.
constexpr wchar_t VANTOR_MSGELEMENT_EVENT_NAME[] = L"Event";
constexpr wchar_t VANTOR_MSGELEMENT_MENUSHOW_COMMAND[] = L"MenuShow";
constexpr wchar_t VANTOR_MSGELEMENT_MENUINVOKE[] = L"MenuInvoke";
constexpr wchar_t VANTOR_MSGELEMENT_MENUID_NAME[] = L"MenuId";
constexpr wchar_t VANTOR_MSGELEMENT_MENU_INVOKE_ID[] = L"ID";
constexpr wchar_t VANTOR_MSGELEMENT_FILE_ROOT[] = L"Root";

// Containers and kinds the add-ins know; menu ids in use.
constexpr wchar_t MenuParentToolbar[] = L"toolbar.vantor";
constexpr wchar_t MenuParentFileMenu[] = L"menu.file";
constexpr wchar_t MenuParentOwnMenu[] = L"menu.vantor";
constexpr wchar_t MenuKindSeparator[] = L"SEPARATOR";
constexpr wchar_t MenuKindRadio[] = L"RADIO";
constexpr wchar_t IntegrationMenuId[] = L"IntegrationMenu";
constexpr wchar_t ContextMenuId[] = L"ContextMenu";
// How long a menu request waits for the description.
constexpr unsigned long MenuRequestTimeoutMs = 5000;

struct MenuItem {
    std::wstring parent;   // container id
    std::wstring id;       // command id, sent back as "ID" in "MenuInvoke"
    std::wstring spare;    // third field; read by nobody
    std::wstring bitmap;   // decimal resource id of a bitmap of the module, or empty
    std::wstring caption;  // with "&" before the access key
    std::wstring tooltip;  // tooltip of an Office control, help text of a context-menu item
    bool enabled = false;
    bool checked = false;
    std::wstring kind;     // "SEPARATOR", "RADIO" or anything else for a plain item
    std::wstring tag;      // "Lumivale." and the item number as written in the element name

    MenuItem() = default;
    explicit MenuItem(const std::wstring& itemKind) : kind(itemKind) {}
};

class MenuDescription;
void ParseMenuResponse(MenuDescription& description, const ConnMsg& message);

// One menu: items by number. The Java application numbers them 1, 2, 3... without gaps, and users
// walk them with At from 1 to Size().
class MenuDescription {
public:
    bool HasToolbar() const { return hasToolbar; }
    bool IsEmpty() const { return items.empty(); }
    int Size() const { return static_cast<int>(items.size()); }
    const std::map<int32_t, MenuItem>& Items() const { return items; }

    const MenuItem& At(int32_t number) const
    {
        const auto found = items.find(number);
        if (found == items.end())
            throw std::out_of_range(FormatExceptionMessage("invalid index", __FILE__, __LINE__));
        return found->second;
    }

    // The first item, in number order, whose parent and id both equal the arguments exactly.
    const MenuItem& Find(const std::wstring& parentId, const std::wstring& itemId) const
    {
        for (const auto& entry : items)
            if (entry.second.parent == parentId && entry.second.id == itemId)
                return entry.second;
        throw std::out_of_range(FormatExceptionMessage("invalid index", __FILE__, __LINE__));
    }

    // The item with this number, a new separator when there is none.
    MenuItem& ItemFor(int32_t number) { return items.emplace(number, MenuItem(MenuKindSeparator)).first->second; }

    // Replaces the description with the one the message carries; always 0 (S_OK).
    long ReadResponse(const ConnMsg& message)
    {
        items.clear();
        hasToolbar = false;
        ParseMenuResponse(*this, message);
        return 0;
    }

#ifdef _WIN32
    // Asks the Java application for the menu of these files (a "MenuShow" request named by the
    // connector) and waits up to `timeoutMs` (MenuRequestTimeoutMs unless the caller has spent part
    // of it already) for its description. False, with the description empty, without a connection,
    // on time-out, or on an error reply (the connector's own when the link broke). Throws
    // invalid_argument for an empty folder, no file names or an empty name, runtime_error when the
    // request cannot be built.
    bool RequestForFiles(IAddinConnector* connector, const std::wstring& menuId, const std::wstring& directory,
                         const std::vector<std::wstring>& filenames, unsigned long timeoutMs = MenuRequestTimeoutMs);
#endif

    // Drops the items of one container; whether the description has a toolbar stays as it was.
    void RemoveItemsOf(const std::wstring& parentId)
    {
        for (auto it = items.begin(); it != items.end();)
            it = it->second.parent == parentId ? items.erase(it) : std::next(it);
    }

private:
    friend void ParseMenuResponse(MenuDescription& description, const ConnMsg& message);
    void Parse(const ConnMsg& message);

    bool hasToolbar = false;
    std::map<int32_t, MenuItem> items;
};

// Fills an empty description from a message of the Java application: every element named
// "Item<n>" is item n (a repeated number overwrites the earlier item), every other element is
// skipped. Throws invalid_state when the description is not empty.
inline void ParseMenuResponse(MenuDescription& description, const ConnMsg& message) { description.Parse(message); }

// The number in an element name after "Item", read as the C library's _wtoi reads it (leading
// blanks, a sign, digits; none gives 0), kept within 32 bits.
int32_t MenuItemNumber(const std::wstring& digits);

// The folder, a "\" unless it ends in "\" or "/" (or is empty), then the name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

#ifdef _WIN32
// "MenuShow" and "MenuInvoke" as new requests named by the connector's MakeUniqueName: "Event",
// "MenuId" (or "ID"), "Root" when the folder is not empty, then File1, File2... for every name
// (an empty name is refused by the connector). Throw runtime_error when the connector refuses a
// step; the half-built message is then deleted.
UnsentMessage BuildMenuShowMessage(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                                   const std::vector<std::wstring>& filenames);
UnsentMessage BuildMenuInvokeMessage(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                                     const std::vector<std::wstring>& filenames);

// Build and send without waiting; nothing at all without a connector or a connection. Throw
// runtime_error when building or sending fails.
void SendMenuShowEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                       const std::vector<std::wstring>& filenames);
void SendMenuInvokeEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                         const std::vector<std::wstring>& filenames);
#endif

// The parser's DEBUG lines (the host build of the fuzz target drops them).
void MenuLogDebug(const wchar_t* templ, const std::wstring& insert);

}  // namespace lumivale
