// The road of one request end to end: the stand-in Java application asks whether a document open in
// the fake Word has unsaved changes; the real connector, connector thread, timer and dispatcher
// answer, before and after the user saves it.
#include <gtest/gtest.h>

#include "workerWindowRoad.h"

using workerwindow_test::Road;

TEST(WorkerWindowLoopback, IsFileModifiedBeforeAndAfterASave)
{
    Road road;
    ASSERT_TRUE(road.Ready());

    road.model->Edit(road.document, L" more words");
    int at = road.Ask("q1", "IsFileModified", road.DocumentPathText());
    ASSERT_GE(at, 0);
    EXPECT_EQ("True", road.Element(at, "IsFileModified"));

    ASSERT_TRUE(road.model->Save(road.document));
    at = road.Ask("q2", "IsFileModified", road.DocumentPathText());
    ASSERT_GE(at, 0);
    EXPECT_EQ("False", road.Element(at, "IsFileModified"));

    // The same file named in other letters is the same document.
    std::string shouted = road.DocumentPathText();
    for (char& c : shouted)
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    at = road.Ask("q3", "IsFileOpen", shouted);
    ASSERT_GE(at, 0);
    EXPECT_EQ("True", road.Element(at, "IsFileOpen"));

    // A command nobody knows gets no answer; the next one still does.
    const size_t before = road.java.Mark();
    ASSERT_EQ(-1, road.Ask("q4", "isfileopen", road.DocumentPathText(), 600));
    at = road.Ask("q5", "AYT", "");
    ASSERT_GE(at, 0);
    EXPECT_EQ("Word Add-in is ready to rock and roll.", road.Element(at, "Status"));
    EXPECT_EQ(-1, road.ReplyAt("q4", before));
}
