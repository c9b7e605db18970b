// The fake command bars of an Office host: the CommandBars collection, bars, their Controls and
// the controls themselves (buttons and popups), built-in ones with their ids and the add-in's own.
//
// Members: CommandBars: Count, Item(index or name), _NewEnum, Add(Name, Position, MenuBar,
// Temporary), FindControl(Type, Id, Tag, Visible) (searches every bar and popup; Nothing when
// absent). CommandBar: Name, NameLocal, Index, Visible, Enabled, Position, RowIndex, Left, Top,
// Width, Height, BuiltIn, Type, Controls, FindControl, Delete (refused for built-in bars).
// CommandBarControls: Count, Item(index), _NewEnum, Add(Type, Id, Parameter, Before, Temporary)
// (Before inserts and renumbers Index). Control: Caption, Tag, Parameter, TooltipText, Visible,
// Enabled, BeginGroup, Priority, State, Style, FaceId, Picture, OnAction, Id, Type, Index, BuiltIn,
// Parent, Controls (popups), Execute, Delete(Temporary). Each control is a source of the button
// events ({000C0351-...}, Click = DISPID 1 with the control and a by-reference CancelDefault).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FakeObject.h"

namespace fakeoffice {

struct BuiltInControl {
    long id;
    const wchar_t* caption;
    std::vector<BuiltInControl> children;  // a popup when not empty
};

class CommandBarModel {
public:
    // The menu bar (named menuBarName, its popups from menu) and two built-in toolbars.
    CommandBarModel(std::shared_ptr<Journal> journal, const std::wstring& menuBarName, const std::vector<BuiltInControl>& menu,
                    DWORD firstCookie);
    ~CommandBarModel();
    CommandBarModel(const CommandBarModel&) = delete;
    CommandBarModel& operator=(const CommandBarModel&) = delete;

    IDispatch* CommandBars() const;
    // The first live control with this Tag / Id anywhere; null when none.
    FakeObject* FindByTag(const std::wstring& tag) const;
    FakeObject* FindById(long id) const;
    long IdOf(FakeObject* control) const;
    // A user's click: Click on the control's sinks; true when one of them set CancelDefault.
    bool Click(FakeObject* control);
    void Dispose();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The standard menu of a document host: File (with Save As 748 and Send To), Edit, View, Insert,
// Format, Tools, Window, Help; extraFileIds are further built-in commands of the host's File menu.
std::vector<BuiltInControl> StandardMenu(const std::vector<long>& extraFileIds);

// The id of the button events interface.
const IID& ButtonEventsIid();
const DISPID kClickDispId = 1;

}  // namespace fakeoffice
