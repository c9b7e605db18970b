// The minimal add-in of the fake Office test kit: loaded by the fake host like a real add-in, it
// drives the host's object model through the dispatch layer so that its calls show in the host's
// journal. What it does:
// - OnConnection: reads Name and Version, asks for the host's application interface, advises the
//   application events, adds two buttons to the first command bar ("Probe.Button", "Probe.Crash")
//   and advises their clicks and the built-in Save As control (id 748);
// - before a document is saved: writes the custom property "Probe Saved By" (the user name) into
//   it, and cancels the save of a document whose name contains "veto";
// - Outlook: cancels the send of a mail whose subject contains "veto";
// - a click on "Probe.Button" sets its caption to "Probe clicked"; on the Save As control it sets
//   CancelDefault; a click on "Probe.Crash" crashes the host;
// - OnStartupComplete: calls the application from a thread of its own (the host must refuse it);
// - OnDisconnection: unadvises everything and deletes its buttons.
#include <thread>

#include "AddinDesigner.h"
#include "AddinModule.h"
#include "AutomationObject.h"
#include "BoundaryGuard.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "OfficeIds.h"

using namespace lumivale;

class CProbe : public ExtensibilityImpl<S_OK> {
public:
    using Interfaces = InterfaceTable<Implements<IDTExtensibility2>, Implements<IDispatch, IDTExtensibility2>>;

    STDMETHODIMP OnConnection(IDispatch* application, long, IDispatch*, SAFEARRAY**) override
    {
        return BOUNDARY_GUARD(E_FAIL, [&] {
            Start(application);
            return S_OK;
        });
    }
    STDMETHODIMP OnDisconnection(long, SAFEARRAY**) override
    {
        return BOUNDARY_GUARD(E_FAIL, [&] {
            Stop();
            return S_OK;
        });
    }
    STDMETHODIMP OnStartupComplete(SAFEARRAY**) override
    {
        return BOUNDARY_GUARD(E_FAIL, [&] {
            HRESULT seen = S_OK;
            std::thread other([&] {
                try {
                    m_app.GetText(L"Version");
                } catch (const _com_error& e) {
                    seen = e.Error();
                }
            });
            other.join();
            return seen == RPC_E_WRONG_THREAD ? S_OK : E_UNEXPECTED;
        });
    }

    void OnWordBeforeSave(IUnknown* document, VARIANT_BOOL*, VARIANT_BOOL* cancel) { BeforeSave(document, cancel); }
    void OnExcelBeforeSave(IUnknown* document, VARIANT_BOOL, VARIANT_BOOL* cancel) { BeforeSave(document, cancel); }
    void OnPowerPointBeforeSave(IUnknown* document, VARIANT_BOOL* cancel) { BeforeSave(document, cancel); }
    void OnItemSend(IDispatch* item, VARIANT_BOOL* cancel)
    {
        BOUNDARY_GUARD([&] {
            if (AutomationObject(item).GetText(L"Subject").find(L"veto") != std::wstring::npos)
                *cancel = VARIANT_TRUE;
        });
    }
    void OnClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
    {
        const AutomationObject clicked(control);
        std::wstring tag;
        BOUNDARY_GUARD([&] { tag = clicked.GetText(L"Tag"); });
        if (tag == L"Probe.Crash")
            *static_cast<volatile int*>(nullptr) = 1;  // an add-in fault the host must survive only by exiting
        BOUNDARY_GUARD([&] {
            if (tag == L"Probe.Button")
                clicked.Put(L"Caption", L"Probe clicked");
            else
                *cancelDefault = VARIANT_TRUE;
        });
    }

private:
    static const SinkEntry<CProbe> kWordEvents[1], kExcelEvents[1], kPowerPointEvents[1], kOutlookEvents[1], kClicks[1];

    void BeforeSave(IUnknown* document, VARIANT_BOOL* cancel)
    {
        BOUNDARY_GUARD([&] {
            const AutomationObject doc = AutomationObject::Query(document, IID_IDispatch);
            if (doc.GetText(L"Name").find(L"veto") != std::wstring::npos) {
                *cancel = VARIANT_TRUE;
                return;
            }
            const AutomationObject custom = doc.GetObject(L"CustomDocumentProperties");
            const std::wstring user = m_app.GetText(L"UserName");
            try {
                custom.Item(L"Probe Saved By").Put(L"Value", user.c_str());
            } catch (const _com_error&) {
                custom.Call(L"Add", {L"Probe Saved By", false, 4L, user.c_str()});
            }
        });
    }

    void Start(IDispatch* application)
    {
        m_app = AutomationObject(application);
        const std::wstring name = m_app.GetText(L"Name");
        m_app.GetText(L"Version");
        if (name == L"Microsoft Word") {
            m_app = AutomationObject::Query(application, kIID_WordApplication);
            m_events = MakeDispEventSink(kIID_WordApplicationEvents2, *this, kWordEvents);
        } else if (name == L"Microsoft Excel") {
            m_app = AutomationObject::Query(application, kIID_ExcelApplication);
            m_events = MakeDispEventSink(kIID_ExcelAppEvents, *this, kExcelEvents);
        } else if (name == L"Microsoft PowerPoint") {
            m_app = AutomationObject::Query(application, kIID_PowerPointApplication);
            m_events = MakeDispEventSink(kIID_PowerPointEApplication, *this, kPowerPointEvents);
        } else {
            m_events = MakeDispEventSink(kIID_OutlookApplicationEvents, *this, kOutlookEvents);
        }
        if (FAILED(m_events->Advise(m_app.Get())))
            throw _com_error(E_FAIL);
        if (name == L"Outlook")
            return;
        m_clicks = MakeDispEventSink(kIID_CommandBarButtonEvents, *this, kClicks);
        const AutomationObject bars = m_app.GetObject(L"CommandBars");
        const AutomationObject controls = bars.Item(1).GetObject(L"Controls");
        for (const wchar_t* tag : {L"Probe.Button", L"Probe.Crash"}) {
            const AutomationObject button = AutomationObject::FromVariant(controls.Call(L"Add", {1L, Missing(), Missing(), Missing(), true}));
            button.Put(L"Tag", tag);
            button.Put(L"Caption", tag);
            m_buttons.push_back(button);
            m_clicks->Advise(button.Get());
        }
        const AutomationObject saveAs = AutomationObject::FromVariant(bars.Call(L"FindControl", {Missing(), 748L}));
        if (saveAs)
            m_clicks->Advise(saveAs.Get());
    }

    void Stop()
    {
        if (m_clicks) {
            m_clicks->UnadviseAll();
            m_clicks->Disconnect();
        }
        for (const AutomationObject& button : m_buttons)
            button.Call(L"Delete", {false});
        m_buttons.clear();
        if (m_events) {
            m_events->UnadviseAll();
            m_events->Disconnect();
        }
    }

    AutomationObject m_app;
    ComObjectPtr<DispEventSink<CProbe>> m_events;
    ComObjectPtr<DispEventSink<CProbe>> m_clicks;
    std::vector<AutomationObject> m_buttons;
};
__CRT_UUID_DECL(CProbe, 0x5e1d7c2a, 0x8b34, 0x4f6e, 0x9a, 0x0d, 0x3c, 0x7b, 0x2e, 0x91, 0xf4, 0xa8)

const SinkEntry<CProbe> CProbe::kWordEvents[1] = {OnEvent<&CProbe::OnWordBeforeSave>(8)};
const SinkEntry<CProbe> CProbe::kExcelEvents[1] = {OnEvent<&CProbe::OnExcelBeforeSave>(0x623)};
const SinkEntry<CProbe> CProbe::kPowerPointEvents[1] = {OnEvent<&CProbe::OnPowerPointBeforeSave>(2018)};
const SinkEntry<CProbe> CProbe::kOutlookEvents[1] = {OnEvent<&CProbe::OnItemSend>(0xF002)};
const SinkEntry<CProbe> CProbe::kClicks[1] = {OnEvent<&CProbe::OnClick>(1)};

namespace {
// {2A9F4C61-7D3E-4B85-8E2F-6C1A0B9D3E57}, also the id of ProbeAddin.idl's library.
const GUID kAppId = {0x2a9f4c61, 0x7d3e, 0x4b85, {0x8e, 0x2f, 0x6c, 0x1a, 0x0b, 0x9d, 0x3e, 0x57}};
}  // namespace

const AddinTraits& lumivale::ThisAddin()
{
    static const AddinTraits traits = {
        L"FakeOfficeProbe",         L"Word",                   L"Fake Office Probe", __uuidof(CProbe),
        L"FakeOfficeProbe.Connect.1", L"FakeOfficeProbe.Connect", L"CProbe Object",    kAppId,
        &CreateComInstance<CProbe>,
    };
    return traits;
}
