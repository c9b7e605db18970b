// The spreadsheet add-in's module constants.
#include "AddinModule.h"
#include "Capture.h"

namespace {
// {6EFE505B-22D7-4B2D-8F5F-1EA6F9B4DE0B}, also the id of SheetPlug.idl's library.
const GUID kAppId = {0x6efe505b, 0x22d7, 0x4b2d, {0x8f, 0x5f, 0x1e, 0xa6, 0xf9, 0xb4, 0xde, 0x0b}};
}  // namespace

const lumivale::AddinTraits& lumivale::ThisAddin()
{
    static const AddinTraits traits = {
        L"SheetPlug",           L"Excel",             L"Lumivale Excel Add-In", __uuidof(CCapture),
        L"SheetPlug.Capture.1", L"SheetPlug.Capture", L"CCapture Object",       kAppId,
        &CreateComInstance<CCapture>,
    };
    return traits;
}
