// The connector's own error messages and the names it gives them.
#include <gtest/gtest.h>

#include <string>

#include "VantorConnMsgError.h"

using namespace lumivale;

TEST(ConnErrorIdGenerator, NamesRunFromOneTo9999AndStartAgain)
{
    ConnErrorIdGenerator ids;
    wchar_t name[20];
    ASSERT_TRUE(ids.NextName(name, 20));
    EXPECT_STREQ(L"ConnectorError1", name);
    for (int i = 2; i < 9999; ++i)
        ids.NextName();
    EXPECT_EQ(L"ConnectorError9999", ids.NextName());
    EXPECT_EQ(L"ConnectorError1", ids.NextName());  // the 10000th name
    EXPECT_EQ(L"ConnectorError2", ids.NextName());

    // A buffer under 20 units is refused and takes no number.
    EXPECT_FALSE(ids.NextName(name, 19));
    EXPECT_FALSE(ids.NextName(nullptr, 20));
    EXPECT_EQ(L"ConnectorError3", ids.NextName());
}

TEST(BuildErrorMessage, CodesNumbersAndTexts)
{
    const struct {
        int code;
        const wchar_t* number;
        const wchar_t* text;
    } table[] = {
        {0, L"200", L"Failed to establish the connection"},
        {1, L"201", L"Invalid message header"},
        {2, L"202", L"Invalid message payload(body)"},
        {3, L"203", L"Invalid message"},
    };
    ConnErrorIdGenerator ids;
    for (const auto& row : table) {
        ConnMsgPtr named = BuildErrorMessage(ids, row.code, L"VantorAddin7");
        ASSERT_TRUE(named);
        EXPECT_TRUE(named->owned);
        EXPECT_EQ(ERR, named->GetKind());
        EXPECT_STREQ(L"VantorAddin7", named->GetName());
        // Exactly three elements, in this order.
        std::wstring elements;
        for (const ConnMsgElement* e = named->GetFirstElement(); e; e = e->next)
            elements += e->name + L"=" + e->value + L";";
        EXPECT_EQ(std::wstring(L"ErrCat=1;ErrNum=") + row.number + L";ErrMsg=" + row.text + L";", elements);
    }
    // Without a name: the generator's next one.
    ConnMsgPtr generated = BuildErrorMessage(ids, 1, nullptr);
    ASSERT_TRUE(generated);
    EXPECT_STREQ(L"ConnectorError1", generated->GetName());
    EXPECT_STREQ(L"ConnectorError2", BuildErrorMessage(ids, 0, nullptr)->GetName());

    EXPECT_EQ(nullptr, BuildErrorMessage(ids, 4, L"x"));
    EXPECT_EQ(nullptr, BuildErrorMessage(ids, -1, L"x"));
    EXPECT_EQ(L"ConnectorError3", ids.NextName());  // a refused code takes no number
}
