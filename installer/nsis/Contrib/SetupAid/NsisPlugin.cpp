/*
 * Moves text between the installer's stack and variable block and the plug-in's own buffers.
 * keepCall stores the call's pointers in file-level state, which popString and setUserVariable
 * then read, so an export has to call it before popping or setting a result. checkStringSize
 * reports through the same state and therefore also comes after keepCall.
 */
#include "NsisPlugin.h"

#include "SetupAidTexts.h"

namespace setupaid {

namespace {
int g_stringSize = 0;
char* g_variables = nullptr;
StackEntry** g_stack = nullptr;

// lstrcpyn without its exception handler: copies at most size - 1 bytes and terminates.
void copyText(char* destination, const char* source, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}
}  // namespace

void keepCall(int stringSize, char* variables, StackEntry** stack)
{
    g_stringSize = stringSize;
    g_variables = variables;
    g_stack = stack;
}

bool popString(char* destination)
{
    // On true `destination` has not been written, so the caller must not read it.
    if (g_stack == nullptr || *g_stack == nullptr || g_stringSize <= 0)
        return true;
    StackEntry* top = *g_stack;
    // An entry holds at most `string size` bytes; a longer string than our field is cut.
    const std::size_t limit = static_cast<std::size_t>(g_stringSize) < kFieldSize ? g_stringSize : kFieldSize;
    copyText(destination, top->text, limit);
    *g_stack = top->next;
    ::GlobalFree(top);
    return false;
}

void setUserVariable(int index, const char* text)
{
    if (index < 0 || index > kLastVariable || text == nullptr || g_variables == nullptr || g_stringSize <= 0)
        return;
    // Variables lie back to back, each g_stringSize bytes wide: with a size of 1024, $R0 (index
    // 10) starts at byte 10240.
    copyText(g_variables + static_cast<std::size_t>(index) * g_stringSize, text, g_stringSize);
}

void setResult(const char* text)
{
    setUserVariable(kResultVariable, text);
}

bool stayLoaded(ExtraParameters* extra, HMODULE module, PluginCallback callback)
{
    if (extra == nullptr || extra->registerPluginCallback == nullptr)
        return false;
    return extra->registerPluginCallback(module, callback) >= 0;
}

bool checkStringSize(int stringSize)
{
    if (stringSize <= static_cast<int>(kFieldSize))
        return true;
    setResult(kErrorStringSize);
    return false;
}

}  // namespace setupaid
