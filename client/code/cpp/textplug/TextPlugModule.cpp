// The word-processor add-in's module constants.
#include "AddinModule.h"
#include "Connect.h"

namespace {
// {6FD9DC55-51FE-4ABC-83FA-64C8EA562A0C}, also the id of TextPlug.idl's library.
const GUID kAppId = {0x6fd9dc55, 0x51fe, 0x4abc, {0x83, 0xfa, 0x64, 0xc8, 0xea, 0x56, 0x2a, 0x0c}};
}  // namespace

const lumivale::AddinTraits& lumivale::ThisAddin()
{
    static const AddinTraits traits = {
        L"TextPlug",          L"Word",           L"Lumivale Word Add-In", __uuidof(CConnect),
        L"TextPlug.Vantor.1", L"TextPlug.Vantor", L"CConnect Object",     kAppId,
        &CreateComInstance<CConnect>,
    };
    return traits;
}
