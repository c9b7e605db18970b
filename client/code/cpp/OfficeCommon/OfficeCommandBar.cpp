/*
 * Reads the host's command bars and controls through late-bound property calls, asking the host
 * anew each time and caching no values. A bar fetches its Controls collection, walks it from 1 to
 * Count and wraps what it finds in shared OfficeControl objects. The three public searches differ
 * only in the property name they pass to FindControlBy, which leaves the walk to FindControlIn.
 */
#include "OfficeCommandBar.h"

#include <algorithm>

#include "Exceptions.h"

namespace lumivale {

AutomationObject FindControlIn(const AutomationObject& controls, const wchar_t* property, const std::wstring& text)
{
    for (long i = 1; i <= controls.GetLong(L"Count"); ++i) {
        AutomationObject control = controls.Item(i);
        // An empty item is skipped here, whereas GetControls lets the OfficeControl constructor
        // throw on it.
        if (control && control.GetText(property) == text)
            return control;
    }
    return AutomationObject();
}

OfficeControl::OfficeControl(AutomationObject control) : m_control(control)
{
    // A throw here ends construction, so an existing OfficeControl was built from a non-empty
    // object and the getters do not test for one.
    CHECK_LOGIC(control);
}

OfficeControl::OfficeControl(Clicked, IDispatch* objectModelControl) : m_control(objectModelControl)
{
    CHECK_LOGIC(objectModelControl);
}

std::wstring OfficeControl::GetCaption() const { return m_control.GetText(L"Caption"); }

std::wstring OfficeControl::GetParameter() const { return m_control.GetText(L"Parameter"); }

OfficeCommandBar::OfficeCommandBar(AutomationObject commandBar) : m_commandBar(commandBar)
{
    CHECK_LOGIC(commandBar);
}

std::wstring OfficeCommandBar::GetName() const { return m_commandBar.GetText(L"Name"); }

bool OfficeCommandBar::IsVisible() const { return m_commandBar.GetBool(L"Visible"); }

long OfficeCommandBar::GetPosition() const { return m_commandBar.GetLong(L"Position"); }

long OfficeCommandBar::GetRowIndex() const { return m_commandBar.GetLong(L"RowIndex"); }

std::vector<std::shared_ptr<OfficeControl>> OfficeCommandBar::GetControls() const
{
    const AutomationObject controls = m_commandBar.GetObject(L"Controls");
    std::vector<std::shared_ptr<OfficeControl>> result;
    // A negative Count is taken as 0, since -1 cast to size_t would ask for an enormous
    // reservation.
    result.reserve(static_cast<size_t>(std::max(0L, controls.GetLong(L"Count"))));
    for (long i = 1; i <= controls.GetLong(L"Count"); ++i)
        result.push_back(std::make_shared<OfficeControl>(controls.Item(i)));
    return result;
}

std::shared_ptr<OfficeControl> OfficeCommandBar::FindControlBy(const wchar_t* property, const std::wstring& text) const
{
    AutomationObject found = FindControlIn(m_commandBar.GetObject(L"Controls"), property, text);
    // A failed search becomes a null pointer here; passed on, the empty object would make the
    // constructor throw.
    return found ? std::make_shared<OfficeControl>(std::move(found)) : nullptr;
}

std::shared_ptr<OfficeControl> OfficeCommandBar::FindControlByCaption(const std::wstring& text) const
{
    return FindControlBy(L"Caption", text);
}

std::shared_ptr<OfficeControl> OfficeCommandBar::FindControlByParameter(const std::wstring& text) const
{
    return FindControlBy(L"Parameter", text);
}

std::shared_ptr<OfficeControl> OfficeCommandBar::FindControlByTag(const std::wstring& text) const
{
    return FindControlBy(L"Tag", text);
}

}  // namespace lumivale
