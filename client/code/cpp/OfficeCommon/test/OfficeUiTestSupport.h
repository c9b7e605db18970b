// The three document hosts as the tests of the add-ins' shared user interface see them: a fake
// Office object model (testkits/fake-office) per test, wrapped by the host's OfficeApplication.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "OfficeHosts.h"
#include "OfficeModel.h"
#include "TestSupport.h"

namespace officeui_test {

struct HostCase {
    fakeoffice::HostKind kind;
    const wchar_t* name;
    const wchar_t* extension;
    const wchar_t* newName;  // the host's name of its first new document
    const wchar_t* menuBar;
    std::shared_ptr<lumivale::IEditorApplication> (*application)(IDispatch* application);
    std::shared_ptr<lumivale::EditorDocument> (*document)(IDispatch* document);
};

template <class Host>
std::shared_ptr<lumivale::IEditorApplication> MakeApplication(IDispatch* application)
{
    return std::make_shared<lumivale::OfficeApplication<Host>>(application);
}

template <class Host>
std::shared_ptr<lumivale::EditorDocument> MakeDocument(IDispatch* document)
{
    return std::make_shared<lumivale::OfficeDocument<Host>>(document);
}

inline const HostCase kHosts[] = {
    {fakeoffice::HostKind::Word, L"Word", L".doc", L"Document1", L"Menu Bar", &MakeApplication<lumivale::WordHost>,
     &MakeDocument<lumivale::WordHost>},
    {fakeoffice::HostKind::Excel, L"Excel", L".xls", L"Book1", L"Worksheet Menu Bar", &MakeApplication<lumivale::ExcelHost>,
     &MakeDocument<lumivale::ExcelHost>},
    {fakeoffice::HostKind::PowerPoint, L"PowerPoint", L".ppt", L"Presentation1", L"Menu Bar",
     &MakeApplication<lumivale::PowerPointHost>, &MakeDocument<lumivale::PowerPointHost>},
};

// Test names and failure messages show the host by its name.
inline void PrintTo(const HostCase& host, std::ostream* out) { *out << std::string(host.name, host.name + wcslen(host.name)); }

inline std::string HostName(const testing::TestParamInfo<HostCase>& info)
{
    const std::wstring name = info.param.name;
    return std::string(name.begin(), name.end());
}

// The text of what a call threw ("<nothing thrown>" when nothing), without the source position.
inline std::string Thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        const size_t dash = text.find(" - ");
        return dash == std::string::npos ? text : text.substr(dash + 3);
    } catch (const _com_error& e) {
        return "_com_error " + std::to_string(static_cast<unsigned long>(e.Error()));
    }
    return "<nothing thrown>";
}

class HostTest : public testing::TestWithParam<HostCase> {
protected:
    HostTest() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~HostTest() override
    {
        ReleaseModel();
        ::CoUninitialize();
    }

    void SetUp() override { StartHost(fakeoffice::HostSettings()); }

    void StartHost(const fakeoffice::HostSettings& settings)
    {
        ReleaseModel();
        journal = std::make_shared<fakeoffice::Journal>();
        model.reset(new fakeoffice::OfficeModel(GetParam().kind, journal, settings));
        application = GetParam().application(model->Application());
    }

    void ReleaseModel()
    {
        application.reset();
        if (model)
            model->Dispose();
        model.reset();
    }

    std::shared_ptr<lumivale::EditorDocument> Wrap(fakeoffice::FakeObject* document) const
    {
        return GetParam().document(static_cast<IDispatch*>(document));
    }
    std::wstring File(const std::wstring& stem) const { return folder / (stem + GetParam().extension); }
    // A document saved under the path through the host and left open.
    fakeoffice::FakeObject* Saved(const std::wstring& path)
    {
        fakeoffice::FakeObject* document = model->New();
        model->Edit(document, L"text of " + path);
        EXPECT_TRUE(model->SaveAs(document, path));
        return document;
    }
    // Journal lines of writes to the host's objects since the last Clear.
    std::vector<std::wstring> Puts() const
    {
        std::vector<std::wstring> puts;
        for (const std::wstring& line : journal->Lines())
            if (line.compare(0, 4, L"put ") == 0 || line.compare(0, 7, L"putref ") == 0)
                puts.push_back(line);
        return puts;
    }

    testsupport::TempFolder folder{L"officeui"};
    std::shared_ptr<fakeoffice::Journal> journal;
    std::unique_ptr<fakeoffice::OfficeModel> model;
    std::shared_ptr<lumivale::IEditorApplication> application;
};

}  // namespace officeui_test
