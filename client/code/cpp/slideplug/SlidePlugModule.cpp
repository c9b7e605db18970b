// The presentation add-in's module constants.
#include "AddinModule.h"
#include "CSlidePlug.h"

namespace {
// {0A42DAAF-F520-4751-8FFC-4595D68A3EF4}, also the id of SlidePlug.idl's library.
const GUID kAppId = {0x0a42daaf, 0xf520, 0x4751, {0x8f, 0xfc, 0x45, 0x95, 0xd6, 0x8a, 0x3e, 0xf4}};
}  // namespace

const lumivale::AddinTraits& lumivale::ThisAddin()
{
    static const AddinTraits traits = {
        L"SlidePlug",              L"PowerPoint",           L"Lumivale PowerPoint Add-In", __uuidof(CCSlidePlug),
        L"SlidePlug.CSlidePlug.1", L"SlidePlug.CSlidePlug", L"CCSlidePlug Object",         kAppId,
        &CreateComInstance<CCSlidePlug>,
    };
    return traits;
}
