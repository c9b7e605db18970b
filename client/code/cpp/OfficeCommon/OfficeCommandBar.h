// Thin wrappers over the host's CommandBar and CommandBarControl objects, reached through the
// late-bound dispatch layer. The application wrappers hand out command bars in this form, and the
// add-in's menu code reads names, positions and controls through them. Everything they do not
// cover is done on the held object itself (GetObjectModel).
//
// Every host call that fails throws the host's _com_error; nothing is caught here. Used on the
// host's UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AutomationObject.h"

namespace lumivale {

class OfficeControl {
public:
    // A control the add-in found on a bar; an empty object throws logic_error "control".
    explicit OfficeControl(AutomationObject control);
    // The control a click event handed over (a reference is taken); null throws logic_error
    // "objectModelControl".
    struct Clicked {};
    OfficeControl(Clicked, IDispatch* objectModelControl);

    std::wstring GetCaption() const;
    std::wstring GetParameter() const;
    const AutomationObject& GetObjectModel() const { return m_control; }

private:
    AutomationObject m_control;
};

class OfficeCommandBar {
public:
    // An empty object throws logic_error "commandBar".
    explicit OfficeCommandBar(AutomationObject commandBar);

    std::wstring GetName() const;
    bool IsVisible() const;
    long GetPosition() const;  // docking side; 1 is the top
    long GetRowIndex() const;
    std::vector<std::shared_ptr<OfficeControl>> GetControls() const;
    // The first control whose Caption / Parameter / Tag equals the text exactly (case-sensitive);
    // empty when none.
    std::shared_ptr<OfficeControl> FindControlByCaption(const std::wstring& text) const;
    std::shared_ptr<OfficeControl> FindControlByParameter(const std::wstring& text) const;
    std::shared_ptr<OfficeControl> FindControlByTag(const std::wstring& text) const;
    const AutomationObject& GetObjectModel() const { return m_commandBar; }

private:
    std::shared_ptr<OfficeControl> FindControlBy(const wchar_t* property, const std::wstring& text) const;

    AutomationObject m_commandBar;
};

// The first control of a CommandBarControls collection whose text property (Caption, Parameter,
// Tag...) equals `text` exactly; empty when none. Walks Item(1) up to Count, reading Count again
// before each step, as the collection may change under the caller.
AutomationObject FindControlIn(const AutomationObject& controls, const wchar_t* property, const std::wstring& text);

}  // namespace lumivale
