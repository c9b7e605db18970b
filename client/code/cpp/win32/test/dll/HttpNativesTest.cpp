// postMessage against a loopback HTTP server run by the test.
#include <string>

#include "JniKit.h"
#include "LoopbackHttpServer.h"
#include "Win32Dll.h"

using jnikit::Kit;
using jnikit::Object;
using win32test::LoopbackHttpServer;

namespace {

// The arguments are the host, the request target, the port, a flag that stays JNI_FALSE in these
// tests, the body bytes and the Java output stream that receives the response.
auto Post() { return NATIVE(postMessage, void, jstring, jstring, jint, jboolean, jbyteArray, jobject); }

// The alphabet repeats every 26 bytes, which doesn't divide 1024: the byte at offset 1024 is 'k',
// not 'a'. A chunk that is lost, repeated or written out of order therefore changes the text.
std::string BodyOf(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

std::string Written(const Object* stream) { return std::string(stream->written.begin(), stream->written.end()); }

TEST(HttpNatives, GetWithoutBodyStreamsTheResponse)
{
    // A null array and an empty one both mean that there is no body, so the two rounds expect the
    // same GET.
    for (bool emptyArray : {false, true}) {
        LoopbackHttpServer server(200, "hello");
        Kit kit;
        Object* stream = kit.NewOutputStream();
        kit.Call(Post(), kit.String(L"127.0.0.1"), kit.String(L"/status?id=7"), server.Port(), JNI_FALSE,
                 emptyArray ? kit.ByteArray({}) : jbyteArray(nullptr), kit.Ref(stream));
        EXPECT_EQ(nullptr, kit.Pending()) << kit.PendingClass();
        EXPECT_EQ("hello", Written(stream));
        // Requests() can be read straight after the call, since the server records a request
        // before it starts to answer.
        const auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("GET", requests[0].method);
        EXPECT_EQ("/status?id=7", requests[0].target);
        EXPECT_EQ(std::string::npos, requests[0].headers.find("Content-Type")) << requests[0].headers;
        EXPECT_NE(std::string::npos, requests[0].headers.find("User-Agent: Vantor_ZEL_1.0")) << requests[0].headers;
    }
}

TEST(HttpNatives, PostSendsTheFormBodyAndStreamsInChunksOfAtMost1024)
{
    // 3000 bytes split into 1024, 1024 and 952 at best. A network read may return less than it was
    // asked for, so the number of writes is only bounded from below.
    const std::string response = BodyOf(3000);
    LoopbackHttpServer server(200, response);
    Kit kit;
    Object* stream = kit.NewOutputStream();
    const std::string form = "user=u1&doc=42";
    kit.Call(Post(), kit.String(L"127.0.0.1"), kit.String(L"/submit"), server.Port(), JNI_FALSE,
             kit.ByteArray(std::vector<jbyte>(form.begin(), form.end())), kit.Ref(stream));
    EXPECT_EQ(nullptr, kit.Pending()) << kit.PendingClass();
    EXPECT_EQ(response, Written(stream));
    EXPECT_GE(stream->writeCount, 3) << "3000 bytes need at least three 1024-byte writes";
    // An array allocated for each chunk would give a count of at least three here.
    EXPECT_EQ(1, kit.CountCalls("NewByteArray")) << "one transfer array, reused";

    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/submit", requests[0].target);
    EXPECT_EQ(form, requests[0].body);
    EXPECT_NE(std::string::npos, requests[0].headers.find("Content-Type: application/x-www-form-urlencoded;"))
        << requests[0].headers;
}

// Both failures share one message. A server that answers supplies its status, here 404, while a
// connection that is never made leaves the code at 0.
TEST(HttpNatives, StatusOtherThanOkAndUnreachableServerRaiseIOException)
{
    struct Case {
        bool refused;
        const wchar_t* message;
    };
    for (const Case& c : {Case{false, L"Server returned non HTTP_OK return code: 404"},
                          Case{true, L"Server returned non HTTP_OK return code: 0"}}) {
        LoopbackHttpServer server(404, "missing");
        Kit kit;
        Object* stream = kit.NewOutputStream();
        // The 404 server runs in both rounds, but the refused round never contacts it and uses a
        // port without a listener.
        const int port = c.refused ? LoopbackHttpServer::RefusedPort() : server.Port();
        kit.Call(Post(), kit.String(L"127.0.0.1"), kit.String(L"/nothing"), port, JNI_FALSE, jbyteArray(nullptr), kit.Ref(stream));
        EXPECT_EQ("java/io/IOException", kit.PendingClass());
        EXPECT_EQ(c.message, kit.PendingMessage());
        // The body "missing" of the 404 answer must not reach the caller's stream.
        EXPECT_TRUE(stream->written.empty());
    }
}

TEST(HttpNatives, StreamThatThrowsStopsTheTransferWithItsException)
{
    // 5000 bytes need at least five writes of 1024, so a failure on the second leaves data that a
    // careless loop would go on writing.
    LoopbackHttpServer server(200, BodyOf(5000));
    Kit kit;
    Object* stream = kit.NewOutputStream();
    stream->failOnWrite = 2;
    kit.Call(Post(), kit.String(L"127.0.0.1"), kit.String(L"/big"), server.Port(), JNI_FALSE, jbyteArray(nullptr), kit.Ref(stream));
    EXPECT_EQ("java/io/IOException", kit.PendingClass());
    EXPECT_EQ(L"write failed", kit.PendingMessage()) << "the stream's own exception reaches the caller";
    EXPECT_EQ(2, stream->writeCount) << "no write after the failing one";
}

// Each case breaks one argument or one Java call and leaves the others usable, so the message
// shows which check fired. No server is started: the expected exceptions come from the checks and
// not from a connection, which would end in an IOException.
TEST(HttpNatives, ArgumentChecks)
{
    struct Case {
        const char* what;
        const char* javaClass;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"null stream", "java/lang/IllegalArgumentException", L"Return stream cannot be null"},
        {"no write", "java/lang/IllegalArgumentException", L"Unable to load write method on return stream"},
        {"no transfer array", "java/lang/OutOfMemoryError", L"NewByteArray"},
        {"null host", "java/lang/IllegalArgumentException", L"URI cannot be null"},
    };
    for (const Case& c : cases) {
        Kit kit;
        const std::string what = c.what;
        // A plain java/lang/Object is a valid reference without a write method, which separates
        // this case from the null stream.
        jobject stream = what == "null stream" ? nullptr : kit.Ref(what == "no write" ? kit.New("java/lang/Object") : kit.NewOutputStream());
        if (what == "no transfer array")
            kit.FailNext("NewByteArray");
        kit.Call(Post(), what == "null host" ? jstring(nullptr) : kit.String(L"127.0.0.1"), kit.String(L"/"), 1, JNI_FALSE,
                 jbyteArray(nullptr), stream);
        EXPECT_EQ(c.javaClass, kit.PendingClass()) << c.what;
        EXPECT_EQ(c.message, kit.PendingMessage()) << c.what;
    }
}

}  // namespace
