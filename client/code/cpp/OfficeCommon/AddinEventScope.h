// Also the add-ins' process-wide flags that hold only while a host call runs (the Save As
// dialog's), cleared on every way out:
//   { ScopedFlag showing(g_saveAsDialogShowing); dialog.Call(L"Show"); }
//
// The frame of a document add-in's event and click handlers: a trace scope, structured exceptions
// as C++ ones, and everything caught and logged at the boundary (nothing reaches the host).
//   void CCapture::OnWorkbookOpen(IUnknown* workbook)
//   {
//       RunAddinEvent("CCapture::OnWorkbookOpen", [&] { ... });
//   }
#pragma once

#include <utility>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "SeTranslatorScope.h"

namespace lumivale {

template <class F>
void RunAddinEvent(const char* name, F&& handler)
{
    TraceScope trace(name);
    SeTranslatorScope translator;
    BOUNDARY_GUARD(std::forward<F>(handler));
}

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& m_flag;
};

}  // namespace lumivale
