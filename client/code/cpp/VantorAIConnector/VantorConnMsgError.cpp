/*
 * Builds the ERR messages the connector makes up itself, from a fixed table of category, number
 * and text. BuildErrorMessage uses the caller's name or, when that is null, takes the next one
 * from the generator, then adds three elements taken from the table row that the code selects. The
 * generator's counter is its only shared state and is advanced atomically, so several threads may
 * draw names from one generator. A failure gives a null message or false instead of an exception
 * when memory runs out in BuildErrorMessage.
 */
#include "VantorConnMsgError.h"

#include <cwchar>
#include <new>

#include "ConnProtocolLog.h"

namespace lumivale {

namespace {

struct ErrorEntry {
    const wchar_t* category;
    const wchar_t* number;
    const wchar_t* text;
};

// Indexed directly by the error code, so the order of the rows must match ConnErrorCode and the
// range check in BuildErrorMessage must match their number.
const ErrorEntry Errors[] = {
    {L"1", L"200", L"Failed to establish the connection"},
    {L"1", L"201", L"Invalid message header"},
    {L"1", L"202", L"Invalid message payload(body)"},
    {L"1", L"203", L"Invalid message"},
};

void AddElement(ConnMsg& message, const wchar_t* name, const wchar_t* value)
{
    std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
    element->Set(name, std::wcslen(name), value, std::wcslen(value));
    message.elements->Append(std::move(element));
}

}  // namespace

int ConnErrorIdGenerator::TakeId()
{
    int id = m_next.load();
    // A failed exchange reloads `id` with the current value, so the next round computes its
    // successor afresh and no two callers take the same step. After 9999 the counter goes to 1,
    // never to 0.
    while (!m_next.compare_exchange_weak(id, id >= LastId ? 1 : id + 1)) {
    }
    return id;
}

bool ConnErrorIdGenerator::NextName(wchar_t* buffer, size_t size)
{
    // The longest name is 14 letters plus 4 digits and the terminator, 19 characters, so 20 are
    // enough for each id.
    if (!buffer || size < MinNameSize) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    const std::wstring name = L"ConnectorError" + std::to_wstring(TakeId());
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return true;
}

std::wstring ConnErrorIdGenerator::NextName() { return L"ConnectorError" + std::to_wstring(TakeId()); }

ConnMsgPtr BuildErrorMessage(ConnErrorIdGenerator& generator, int code, const wchar_t* name)
{
    if (code < 0 || code > 3)
        return nullptr;
    try {
        const std::wstring messageName = name ? std::wstring(name) : generator.NextName();
        ConnMsgPtr message(new ConnMsg);
        message->owned = true;
        message->header.reset(new ConnMsgHeader);
        // Set refuses an empty name, so passing "" gives null, while passing null draws a
        // generated name.
        if (!message->header->Set(ERR, messageName.data(), messageName.size()))
            return nullptr;
        message->elements.reset(new ConnMsgElementList);
        AddElement(*message, L"ErrCat", Errors[code].category);
        AddElement(*message, L"ErrNum", Errors[code].number);
        AddElement(*message, L"ErrMsg", Errors[code].text);
        return message;
    } catch (const std::bad_alloc&) {
        CONNECTOR_VERIFY_FAILED();
        return nullptr;
    }
}

}  // namespace lumivale
