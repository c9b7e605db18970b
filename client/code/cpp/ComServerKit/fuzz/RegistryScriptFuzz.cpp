// Registry scripts from arbitrary bytes: decoding and parsing either succeed or throw
// RegistryScriptError, within bounded depth.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RegistryScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const lumivale::RegistryReplacements replacements = {{L"MODULE", L"C:\\a'b\\{m} x.dll"}, {L"APPID", L"{1}"}};
    try {
        const std::wstring text = lumivale::DecodeRegistryScript(std::string(reinterpret_cast<const char*>(data), size));
        lumivale::ParseRegistryScript(text, replacements);
    } catch (const lumivale::RegistryScriptError&) {
    }
    return 0;
}
