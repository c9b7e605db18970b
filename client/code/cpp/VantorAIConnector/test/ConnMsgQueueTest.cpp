// The connector's message queue.
#include <gtest/gtest.h>

#include <cstdlib>

#include "VantorConnMsgQueue.h"

using namespace lumivale;

// Checks that the queue hands messages out in the order they were added, singly with their tags or
// as one batch, and that an empty queue yields null yet still reports success.
TEST(ConnMsgQueue, FirstInFirstOutWithTheirTags)
{
    ConnMsgQueue queue;
    EXPECT_TRUE(queue.Add(nullptr));  // ignored
    EXPECT_EQ(0, queue.Count());
    // Deliberately wrong start values, so the checks prove that RetrieveAll overwrites both
    // outputs even with nothing queued.
    ConnMsg** batch = reinterpret_cast<ConnMsg**>(1);
    int count = -1;
    ASSERT_TRUE(queue.RetrieveAll(batch, count));
    EXPECT_EQ(nullptr, batch);
    EXPECT_EQ(0, count);

    ASSERT_TRUE(queue.Add(CreateConnectRequest().release(), 5));
    ASSERT_TRUE(queue.Add(CreateConnectReply().release(), 6));
    ASSERT_TRUE(queue.Add(CreateCloseRequest().release(), 7));
    EXPECT_EQ(3, queue.Count());

    ConnMsg* head = nullptr;
    unsigned tag = 0;
    ASSERT_TRUE(queue.RemoveHead(head, &tag));
    ASSERT_TRUE(head);
    EXPECT_TRUE(IsConnectRequest(head));
    EXPECT_EQ(5u, tag);
    delete head;

    // Three were added and one removed, so the batch holds the reply, then the close request.
    ASSERT_TRUE(queue.RetrieveAll(batch, count));
    ASSERT_EQ(2, count);
    EXPECT_EQ(RPY, batch[0]->GetKind());
    EXPECT_TRUE(IsCloseRequest(batch[1]));
    EXPECT_EQ(0, queue.Count());
    delete batch[0];
    delete batch[1];
    // The messages are deleted one by one, but the array holding them needs free, not delete.
    std::free(batch);

    ASSERT_TRUE(queue.RemoveHead(head, &tag));
    EXPECT_EQ(nullptr, head);
}

TEST(ConnMsgQueue, DeleteAllEmptiesTheQueue)
{
    ConnMsgQueue queue;
    queue.Add(CreateConnectRequest().release());
    queue.Add(CreateDisconnectReply().release());
    // Both messages were released into the queue, so the test has no pointers left to delete them
    // itself.
    queue.DeleteAll();
    EXPECT_EQ(0, queue.Count());
    queue.Add(CreateConnectReply().release());  // left for the destructor
}
