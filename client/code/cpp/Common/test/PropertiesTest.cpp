/*
 * Checks an in-memory bag that holds strings and date-times by name, and the copying from one bag
 * to another. Errors are std::runtime_error with a varying front part, so ThrownText turns the
 * throw into text and EndsWith compares only its fixed tail. Two subclasses alter the listing and
 * the getters to give CopyProperties sources that a plain bag cannot imitate.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Properties.h"

using namespace lumivale;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

std::string Message(const std::exception& e) { return e.what(); }

// The marker returned when nothing is thrown matches none of the expected tails, so a missing
// exception fails the check. Exceptions not derived from std::runtime_error pass through to the
// test runner.
template <class F>
std::string ThrownText(F f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return Message(e);
    }
    return "<nothing thrown>";
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The length must be tested first: for a shorter s the unsigned subtraction would wrap around
    // and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Dereferences the listing unchecked, so it must not be used on a bag that returns no pointer,
// such as NoNames.
std::vector<std::wstring> Names(const IProperties& bag) { return *bag.GetPropertyNames(); }

// A source bag like a compound file's: one name whose value is neither a string nor a date-time,
// and one name whose listing returns no pointer at all.
class ThirdKindSource : public Properties {
public:
    // The name flag throws from this getter and from the date-time one, so a copy can learn that
    // the value is of another kind only by both attempts failing.
    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override
    {
        if (name == L"flag")
            throw std::runtime_error("flag is not a string property");
        return Properties::GetProperty(name);
    }
    ptime GetDateTimeProperty(const std::wstring& name) const override
    {
        if (name == L"flag")
            throw std::runtime_error("flag is not a datetime property");
        return Properties::GetDateTimeProperty(name);
    }
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override
    {
        auto names = Properties::GetPropertyNames();
        // The name is added to the listing alone. It is not stored in the bag and stands last
        // whatever its sort place.
        names->push_back(L"flag");
        return names;
    }
};

class NoNames : public Properties {
public:
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override { return {}; }
};

}  // namespace

TEST(Properties, StringsAndDateTimesKeepTheirKind)
{
    Properties bag;
    const ptime when = time_from_string("2006-03-04 05:06:07.123456");
    bag.SetDateTimeProperty(L"when", when);
    bag.SetProperty(L"text", L"one");
    bag.SetProperty(L"text", L"two");  // replaces

    EXPECT_TRUE(bag.HasProperty(L"when"));
    EXPECT_EQ(when, bag.GetDateTimeProperty(L"when"));
    EXPECT_EQ(L"two", *bag.GetProperty(L"text"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.GetProperty(L"when"); }), " - Wrong property type"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"when", L"x"); }), " - Wrong property type"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.GetDateTimeProperty(L"text"); }), " - Wrong property type"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetDateTimeProperty(L"text", when); }), " - Wrong property type"));
    // A failed write leaves the bag as it was.
    EXPECT_EQ(when, bag.GetDateTimeProperty(L"when"));
    EXPECT_EQ(L"two", *bag.GetProperty(L"text"));

    bag.RemoveProperty(L"when");
    bag.RemoveProperty(L"never there");
    EXPECT_FALSE(bag.HasProperty(L"when"));
    // A missing name is no error for the getters: the string one gives an empty pointer, the
    // date-time one not_a_date_time.
    EXPECT_FALSE(bag.GetProperty(L"when"));
    EXPECT_TRUE(bag.GetDateTimeProperty(L"when").is_not_a_date_time());
}

TEST(Properties, NamesAreCaseSensitiveInCodeUnitOrder)
{
    Properties bag;
    EXPECT_TRUE(Names(bag).empty());
    for (const wchar_t* name : {L"beta", L"Beta", L"alpha", L"Zed", L"\u00e9t\u00e9"})
        bag.SetProperty(name, name);
    // Order of the first units: B is 0x42, Z 0x5A, a 0x61, b 0x62 and é 0xE9. Capitals therefore
    // precede all small letters, and no locale plays a part.
    const std::vector<std::wstring> expected = {L"Beta", L"Zed", L"alpha", L"beta", L"\u00e9t\u00e9"};
    EXPECT_EQ(expected, Names(bag));
    EXPECT_EQ(L"Beta", *bag.GetProperty(L"Beta"));
    EXPECT_EQ(L"beta", *bag.GetProperty(L"beta"));
}

TEST(Properties, CopyTakesStringsAndDateTimesAndDropsOtherKinds)
{
    ThirdKindSource source;
    const ptime when = time_from_string("2004-07-15 09:30:00");
    source.SetProperty(L"text", L"value");
    source.SetDateTimeProperty(L"when", when);

    Properties target;
    target.SetProperty(L"flag", L"stale");        // removed although the source's value is dropped
    target.SetDateTimeProperty(L"text", when);    // replaced by the source's string
    target.SetProperty(L"other", L"kept");
    // A setter refuses a name that holds the other kind, so text can only change from date-time to
    // string if the copy removes the old entry first. Names the source does not list stay
    // untouched.
    CopyProperties(source, target);
    EXPECT_EQ(L"value", *target.GetProperty(L"text"));
    EXPECT_EQ(when, target.GetDateTimeProperty(L"when"));
    EXPECT_FALSE(target.HasProperty(L"flag"));
    EXPECT_EQ(L"kept", *target.GetProperty(L"other"));

    const Properties copy(source);
    const std::vector<std::wstring> expected = {L"text", L"when"};
    EXPECT_EQ(expected, Names(copy));

    // A listing without a pointer is an error and is not taken for an empty bag.
    NoNames empty;
    Properties into;
    EXPECT_TRUE(EndsWith(ThrownText([&] { CopyProperties(empty, into); }), " - runtime_error : propertyNames"));
}
