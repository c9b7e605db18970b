/*
 * Supplies one constant trait table per host, with the format tests that two of them use. The
 * shared base classes keep a reference to the table, so each is a function-local static, built on
 * the first Traits() call and kept until the process ends. The values are positional and must
 * follow the field order of OfficeHostTraits.
 */
#include "OfficeHosts.h"

#include "OfficeIds.h"

namespace lumivale {

namespace {

// Word: a document in Word's own format (SaveFormat 0) that is not an e-mail message (Kind 2).
bool IsWordDocumentFormat(const AutomationObject& document)
{
    return document.GetLong(L"SaveFormat") == 0 && document.GetLong(L"Kind") != 2;
}

// Excel: a workbook in the normal workbook format (xlWorkbookNormal).
bool IsNormalWorkbook(const AutomationObject& workbook) { return workbook.GetLong(L"FileFormat") == -4143; }

}  // namespace

const OfficeHostTraits& WordHost::Traits()
{
    static const OfficeHostTraits traits = {L"Documents", L"ActiveDocument", L"Menu Bar", L".doc", {L"Document"},
                                            kIID_WordApplication, IID_IDispatch, LOCALE_USER_DEFAULT, false, false, false,
                                            &IsWordDocumentFormat};
    return traits;
}

const OfficeHostTraits& ExcelHost::Traits()
{
    // After locale 0 the flags read: no tri-state values, a warning when the custom properties
    // fail, and a guard around fetching them.
    static const OfficeHostTraits traits = {L"Workbooks", L"ActiveWorkbook", L"Worksheet Menu Bar", L".xls",
                                            {L"Worksheet", L"Chart"}, kIID_ExcelApplication, kIID_ExcelWorkbook, 0, false,
                                            true, true, &IsNormalWorkbook};
    return traits;
}

const OfficeHostTraits& PowerPointHost::Traits()
{
    // The null format test sends HasSupportedFormat straight to its rule for new documents and
    // extensions.
    static const OfficeHostTraits traits = {L"Presentations", L"ActivePresentation", L"Menu Bar", L".ppt", {L"Presentation"},
                                            kIID_PowerPointApplication, kIID_PowerPointPresentation, LOCALE_USER_DEFAULT,
                                            true, false, false, nullptr};
    return traits;
}

}  // namespace lumivale
