// The road of one request, built as an add-in builds it inside Word: the stand-in Java application,
// the real connector and connector thread, the 100 ms timer on this thread, the command handlers,
// and a fake Word with one document saved under a folder of the test. Shared by the end-to-end
// test and the benchmark.
//
//   Road road;
//   const int at = road.Ask("q1", "IsFileModified", road.DocumentPath());   // pumps until answered
//   road.Element(at, "IsFileModified");                                        // "True"
#pragma once

#include <windows.h>
#include <process.h>

#include <memory>
#include <string>

#include "AisStandInDriver.h"
#include "OfficeHosts.h"
#include "OfficeModel.h"
#include "TestSupport.h"
#include "VantorConnector.h"
#include "vantorThread.h"
#include "workerWindow.h"
#include "workerWindowTestSupport.h"

namespace workerwindow_test {

// Bytes as the stand-in's commands write them: backslashes doubled, line ends escaped.
inline std::string StandInBytes(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

class Road {
public:
    Road()
    {
        if (!java.Ok("start"))
            return;
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        model.reset(new fakeoffice::OfficeModel(fakeoffice::HostKind::Word, std::make_shared<fakeoffice::Journal>(),
                                                fakeoffice::HostSettings()));
        documentPath = documents / L"Road Report.doc";
        document = model->New();
        model->Edit(document, L"first words");
        if (!model->SaveAs(document, documentPath))
            return;
        addin.reset(new RecordingAddin(std::make_shared<lumivale::WordApplication>(model->Application()), &connector));
        if (!connector.Initialize())
            return;
        lumivale::g_addinConnector = &connector;
        lumivale::g_uiHandler = addin.get();
        lumivale::SetCommandHost(lumivale::WordCommandHost());
        timer = lumivale::StartConnectorTimer();
        args.connector = &connector;
        args.editorKind = L"doc";
        thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &lumivale::VantorThreadProc, &args, 0, nullptr)));
        lumivale::SetCommandEventHandler(addin.get());
        ready = timer && thread && java.WaitFor("MSG 1 REQ initial_exchange", 10000) >= 0;
    }

    ~Road()
    {
        lumivale::StopConnectorTimer(timer);
        connector.Shutdown();
        if (thread)
            ::WaitForSingleObject(thread.get(), 3000);
        lumivale::g_addinConnector = nullptr;
        lumivale::SetCommandEventHandler(nullptr);
        lumivale::g_uiHandler = nullptr;
        addin.reset();
        if (model) {
            model->Dispose();
            model.reset();
            ::CoUninitialize();
        }
    }

    bool Ready() const { return ready; }
    const std::wstring& DocumentPath() const { return documentPath; }
    std::string DocumentPathText() const { return lumivale::Narrow(documentPath); }

    // Sends a request with a "Command" and a "Path" (none when empty) and pumps this thread's
    // messages until the reply of that name reached the stand-in; the index of its "MSG" report,
    // -1 when none came in time.
    int Ask(const std::string& name, const std::string& command, const std::string& path, DWORD ms = 5000)
    {
        const size_t from = java.Mark();
        std::string request = "REQ [" + name + "]\r\nCommand:" + command + "\r\n";
        if (!path.empty())
            request += "Path:" + path + "\r\n";
        request += "END\r\n";
        if (java.Do("send 1 " + StandInBytes(request)).rfind("OK", 0) != 0)
            return -1;
        int at = -1;
        PumpUntil([&] { return (at = ReplyAt(name, from)) >= 0; }, ms);
        return at;
    }

    // Index of the first reply or error reply of that name from `from` on, once the stand-in has
    // reported all of it; -1 when none yet.
    int ReplyAt(const std::string& name, size_t from) const
    {
        const size_t end = java.Mark();
        for (size_t i = from; i < end; ++i) {
            const std::string record = java.Record(i);
            if (record != "MSG 1 RPY " + name && record != "MSG 1 ERR " + name)
                continue;
            for (size_t j = i + 1; j < end; ++j)
                if (java.Record(j).rfind("ENDMSG 1", 0) == 0)
                    return static_cast<int>(i);
            return -1;
        }
        return -1;
    }

    // The value of the element of the message reported at `at`; "<none>" when it has no such
    // element.
    std::string Element(int at, const std::string& name) const { return java.Element(at, name); }

    testsupport::DataFolder data;
    testsupport::TempFolder documents{L"road"};
    standin::AisStandIn java;
    lumivale::CVantorConnector connector;
    std::unique_ptr<fakeoffice::OfficeModel> model;
    fakeoffice::FakeObject* document = nullptr;
    std::unique_ptr<RecordingAddin> addin;

private:
    std::wstring documentPath;
    lumivale::VantorThreadArgs args;
    lumivale::UniqueHandle thread;
    UINT_PTR timer = 0;
    bool ready = false;
};

}  // namespace workerwindow_test
