// The parts of kelvaro-class that need no network: its command line, the
// shape of every message, names, rates and the small HTTP helpers.
#include <gtest/gtest.h>

#include "class/crypto.h"
#include "class/http.h"
#include "class/limiter.h"
#include "class/options.h"
#include "class/protocol.h"

namespace {

// One command line and what must come of it. A refused row holds the parser's whole message, so
// rewording a message there means rewording its row here.
struct OptionCase {
    std::vector<std::string> arguments;
    const char* error;  // nullptr: accepted
};

// The table checks only whether a line is accepted and what a refusal says. The parse after the
// loop checks the values that an accepted line leaves in the options.
TEST(ClassOptions, EachOptionAndEachMistake)
{
    // The first row is an empty command line, which is accepted because every option can be left
    // out. Values come both as "--listen X" and as "--listen=X". "::1:8080" is refused because its
    // colons leave the border between host and port unclear, which is why IPv6 needs brackets.
    // 65536 is one past the highest port, and "+80" shows that a sign is not taken as part of a
    // number.
    const OptionCase cases[] = {
        {{}, nullptr},
        {{"--listen", "0.0.0.0:9000", "--store", "sqlite:/tmp/x.sqlite"}, nullptr},
        {{"--listen=[::1]:0", "--store=postgresql://user@db/class"}, nullptr},
        {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, nullptr},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "8080"}, "--listen takes HOST:PORT, not \"8080\": no port"},
        {{"--listen", ":8080"}, "--listen takes HOST:PORT, not \":8080\": no host"},
        {{"--listen", "::1:8080"}, "--listen takes HOST:PORT, not \"::1:8080\": an IPv6 address goes in brackets"},
        {{"--listen", "host:65536"},
         "--listen takes HOST:PORT, not \"host:65536\": the port is a number from 0 to 65535"},
        {{"--listen", "host:+80"}, "--listen takes HOST:PORT, not \"host:+80\": the port is a number from 0 to 65535"},
        {{"--listen", "a:1", "--listen", "b:2"}, "--listen given twice"},
        // The text may hold a password: it is not repeated.
        {{"--store", "mysql://root:secret@db"}, "--store takes sqlite:PATH or postgresql://..."},
        {{"--store", "sqlite:"}, "--store takes sqlite:PATH or postgresql://..."},
        {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
        {{"--tls-key="}, "--tls-key needs a file"},
        {{"--port", "80"}, "unknown option \"--port\" (--help lists them)"},
        {{"serve"}, "unknown option \"serve\" (--help lists them)"},
    };
    // Each row gets its own options and error text, so nothing that one row leaves behind can
    // decide the next, such as "--listen given twice".
    for (const OptionCase& test : cases) {
        ClassOptions options;
        std::string error;
        const bool ok = parseClassOptions(test.arguments, &options, &error);
        if (test.error == nullptr)
            EXPECT_TRUE(ok) << test.arguments.size() << " arguments: " << error;
        else
            EXPECT_EQ(error, test.error);
    }
    // The brackets only mark where the address ends, so "[::1]:0" must give the host "::1" without
    // them and the port 0, the lowest value allowed.
    ClassOptions options;
    std::string error;
    ASSERT_TRUE(parseClassOptions({"--listen=[::1]:0"}, &options, &error));
    EXPECT_EQ(options.listenHost, "::1");
    EXPECT_EQ(options.listenPort, 0);
}

// The environment belongs to the whole process, so the steps build on each other: first a usable
// XDG_DATA_HOME, then a relative one with HOME to fall back on, then neither.
TEST(ClassOptions, TheStoreLivesInTheUsersDataFolder)
{
    std::string error;
    // The last argument, 1, overwrites a value that is already set. Without it the folder of
    // whoever runs the tests would decide the result.
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(defaultStore(&error), "sqlite:/data/home/kelvaro/class.sqlite");
    // A relative XDG_DATA_HOME is to be ignored.
    setenv("XDG_DATA_HOME", "relative", 1);
    // HOME must be set here, because the fallback is built from it: "/home/ada" plus
    // ".local/share", the default that the XDG convention gives, plus the path of the store.
    setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(defaultStore(&error), "sqlite:/home/ada/.local/share/kelvaro/class.sqlite");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // With neither variable there is no folder to build on. The empty string is the sign of
    // failure, and the error text must then say something.
    EXPECT_EQ(defaultStore(&error), "");
    EXPECT_FALSE(error.empty());
}

// Each trainee message: accepted, or refused with its reason.
struct MessageCase {
    // Borrowed, not owned: it points to a literal or into a string built at the top of the test,
    // which must outlive the table. It also ends at the first NUL byte, so the row about a NUL has
    // to write it as a JSON escape.
    const char* text;
    const char* reason;  // nullptr: accepted
};

// Rows hold the exact reason for a refusal, so they also fix which check speaks first when a
// message has several mistakes. The parses after the loop look at what an accepted message holds.
TEST(TraineeMessages, ShapeAndRange)
{
    // A seat is 32 characters and its secret 43. The row that resumes with "x" and "y" shows that
    // other forms are refused before anyone looks for such a seat.
    const std::string seat(32, 'a');
    const std::string secret(43, 'Z');
    const std::string resume = "{\"type\":\"resume\",\"seat\":\"" + seat + "\",\"secret\":\"" + secret + "\"}";
    // Exactly twenty numbers, one for each tag from 1 to 20. The refused digests further down
    // carry two numbers or a text instead.
    const std::string tags = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]";
    const std::string digest =
        "{\"type\":\"digest\",\"tick\":20,\"clock\":1000,\"time\":1000,\"seq\":3,\"tags\":" + tags + "}";
    // The same digest with the optional "final" flag. Its clock is 1050 while its time is 1000:
    // the two are separate fields and need not be equal.
    const std::string final = "{\"type\":\"digest\",\"tick\":20,\"clock\":1050,\"time\":1000,\"seq\":3,\"final\":true,"
                              "\"tags\":" +
                              tags + "}";
    // Used twice in the picture below, so that picture has two bands over the same rows. The
    // parser accepts this: it holds each band against the picture, not against the other bands.
    const std::string band = "{\"y\":0,\"h\":20,\"png\":\"iVBORw0KGgo=\"}";
    const std::string picture =
        "{\"type\":\"picture\",\"width\":794,\"height\":571,\"key\":true,\"bands\":[" + band + "," + band + "]}";
    // About 60000 bytes, far over the 4096 that bind the other messages, and still accepted
    // because it is a picture. Its one band covers the full height, which shows that "h" may equal
    // what is left below "y".
    const std::string largePicture = "{\"type\":\"picture\",\"width\":794,\"height\":571,\"key\":false,"
                                     "\"bands\":[{\"y\":0,\"h\":571,\"png\":\"" +
                                     std::string(60000, 'A') + "\"}]}";
    // The name breaks the limit of 40 characters too, but the reason expected is the message's
    // length, so that check has to come first.
    const std::string longJoin = "{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"" + std::string(5000, 'a') + "\"}";
    // Limits worth knowing: 43200000 ms is twelve hours, which at 50 ms a tick makes 864000 ticks;
    // "clock" may run to twice that time, so 43200001 in both fields is refused for "time". "seq"
    // ends at 2^53 - 1, the last whole number a page's script can count to exactly, and 2^64 - 1
    // must be out of range, not wrap to a negative number. The band at y 560 of 571 rows has 571 -
    // 560 = 11 left, hence 1..11. A digest without "seq" is refused for that before its short
    // "tags".
    const MessageCase cases[] = {
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"  Grace Hopper \"}", nullptr},
        {resume.c_str(), nullptr},
        {digest.c_str(), nullptr},
        {final.c_str(), nullptr},
        {picture.c_str(), nullptr},
        {largePicture.c_str(), nullptr},
        {"{\"type\":\"input\",\"seq\":8,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"end\"}", nullptr},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"enter\",\"tag\":2,\"text\":"
         "\"60\"}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":2,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"mode\",\"loop\":2,\"mode\":"
         "\"manual\"}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":3,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"rate\",\"stepsPerSecond\":0}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":4,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"group\",\"group\":7}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":5,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"freeze\",\"command\":1}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":6,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"trigger\",\"name\":\"trip\"}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":6,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"trigger\",\"command\":2}",
         nullptr},
        {"{\"type\":\"input\",\"seq\":6,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"trigger\"}",
         "\"name\" is missing"},
        {"{\"type\":\"input\",\"seq\":7,\"tick\":5,\"clock\":250,\"time\":250,\"kind\":\"event\",\"line\":12}",
         nullptr},

        // Not a message.
        {"", "the message is not JSON"},
        {"[1,2]", "the message is not a JSON object"},
        {"{\"type\":\"join\"", "the message is not JSON"},
        {"{\"a\":[[[[[[1]]]]]]}", "the message nests too deep"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"\xff\"}", "the message is not JSON"},
        // Its type and fields.
        {"{\"kind\":\"join\"}", "\"type\" is missing"},
        {"{\"type\":\"start\"}", "no trainee message is of the type \"start\""},
        {"{\"type\":7}", "\"type\" is not a text"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"G\",\"seat\":\"x\"}",
         "the message has a field it should not: \"seat\""},
        {"{\"type\":\"join\",\"code\":\"ABCIO1\",\"name\":\"G\"}", "\"code\" is not a join code"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"   \"}", "a name is needed"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"a\\u0007b\"}", "a name has no control characters"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"a\\u0085b\"}", "a name has no control characters"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"a\\u0000b\"}", "\"name\" holds a NUL"},
        {"{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"12345678901234567890123456789012345678901\"}",
         "a name has at most 40 characters"},
        {"{\"type\":\"resume\",\"seat\":\"x\",\"secret\":\"y\"}", "\"seat\" or \"secret\" is not of their form"},
        // Inputs.
        {"{\"type\":\"input\",\"seq\":0,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"enter\",\"tag\":2,\"text\":"
         "\"60\"}",
         "\"seq\" is outside 1..9007199254740991"},
        {"{\"type\":\"input\",\"seq\":1.5,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"enter\",\"tag\":2,\"text\":"
         "\"60\"}",
         "\"seq\" is not a whole number"},
        {"{\"type\":\"input\",\"seq\":18446744073709551615,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"group\","
         "\"group\":1}",
         "\"seq\" is outside 1..9007199254740991"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":-1,\"clock\":0,\"time\":0,\"kind\":\"group\",\"group\":1}",
         "\"tick\" is outside 0..864000"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":43200001,\"time\":43200001,\"kind\":\"group\",\"group\":"
         "1}",
         "\"time\" is outside 0..43200000"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"click\"}",
         "no input is of the kind \"click\""},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"enter\",\"tag\":21,\"text\":"
         "\"60\"}",
         "\"tag\" is outside 1..20"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"enter\",\"tag\":2}",
         "\"text\" is missing"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"mode\",\"loop\":1,\"mode\":\"auto "
         "\"}",
         "\"mode\" is \"auto\" or \"manual\""},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"rate\",\"stepsPerSecond\":5}",
         "\"stepsPerSecond\" is 20, 10, 2 or 0"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"kind\":\"group\",\"group\":1,\"tag\":2}",
         "the message has a field it should not: \"tag\""},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"time\":0,\"kind\":\"end\"}", "\"clock\" is missing"},
        {"{\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":86400001,\"time\":0,\"kind\":\"end\"}",
         "\"clock\" is outside 0..86400000"},
        // Digests.
        {"{\"type\":\"digest\",\"tick\":1,\"clock\":0,\"time\":0,\"seq\":0,\"tags\":[1,2]}",
         "\"tags\" is not a list of 20 numbers"},
        {"{\"type\":\"digest\",\"tick\":1,\"clock\":0,\"time\":0,\"tags\":[1,2]}", "\"seq\" is missing"},
        {"{\"type\":\"digest\",\"tick\":1,\"clock\":0,\"time\":0,\"seq\":0,\"final\":1,\"tags\":[1,2]}",
         "\"final\" is not true or false"},
        {"{\"type\":\"digest\",\"tick\":1,\"clock\":0,\"time\":0,\"seq\":0,\"tags\":\"many\"}",
         "\"tags\" is not a list of 20 numbers"},
        // Pictures: only they may be long, and each band lies in the picture.
        {longJoin.c_str(), "the message is longer than 4096 bytes"},
        {"{\"type\":\"picture\",\"width\":794,\"height\":571,\"key\":true,\"bands\":[{\"y\":560,\"h\":20,"
         "\"png\":\"AAAA\"}]}",
         "a band: \"h\" is outside 1..11"},
        {"{\"type\":\"picture\",\"width\":794,\"height\":571,\"key\":true,\"bands\":[{\"y\":0,\"h\":20,"
         "\"png\":\"<img>\"}]}",
         "a band's \"png\" is not base64"},
        {"{\"type\":\"picture\",\"width\":4000,\"height\":571,\"key\":true,\"bands\":[]}",
         "\"width\" is outside 1..2048"},
    };
    // The message and the reason are new for each row, so a reason left from an earlier refusal
    // cannot satisfy a later comparison.
    for (const MessageCase& test : cases) {
        TraineeMessage message;
        std::string reason;
        const bool ok = parseTraineeMessage(test.text, &message, &reason);
        if (test.reason == nullptr)
            EXPECT_TRUE(ok) << test.text << ": " << reason;
        else
            EXPECT_EQ(reason, test.reason) << test.text;
    }
    // The three parses below share this message, so what is read after each must come from that
    // parse and not from the one before.
    TraineeMessage message;
    std::string reason;
    ASSERT_TRUE(
        parseTraineeMessage("{\"type\":\"join\",\"code\":\"ABC234\",\"name\":\"  Grace Hopper \"}", &message, &reason));
    // Blanks around a name are dropped and the one inside stays. That is also why a name of three
    // blanks counts as no name in the table.
    EXPECT_EQ(message.name, "Grace Hopper");
    // The fields come in an unusual order, with "type" in the middle and "text" before "tag". A
    // sender is free to do so, as JSON objects have no order.
    ASSERT_TRUE(parseTraineeMessage(
        "{\"kind\":\"enter\",\"text\":\"60\",\"type\":\"input\",\"seq\":1,\"tick\":0,\"clock\":0,\"time\":0,\"tag\":2}",
        &message, &reason));
    // Only the fields of the input's own kind are kept here; type, seq, tick, clock, time and kind
    // are left out. The keys come out sorted, whatever order they were sent in, so equal inputs
    // give equal text. The server's tests find the same form in the store.
    EXPECT_EQ(message.fields.dump(), "{\"tag\":2,\"text\":\"60\"}");
    // Blanks alone are not JSON either, so the reason shows that the length is checked before the
    // text is parsed.
    EXPECT_FALSE(parseTraineeMessage(std::string(largestTraineeMessage + 1, ' '), &message, &reason));
    EXPECT_EQ(reason, "the message is longer than 4096 bytes");
}

// In this table an empty second text means accepted, where the trainee table uses nullptr.
TEST(InstructorMessages, ShapeAndRange)
{
    const std::string id(32, 'c');
    const std::string seat(32, 'd');
    // Puts the class in front of the fields given, which come without outer braces: the fields of
    // a plain start become an object with "class" first and "type" second. Rows about a wrong or
    // absent class write their message out in full.
    const auto with = [&](const std::string& rest) { return "{\"class\":\"" + id + "\"," + rest + "}"; };
    // A hello carries a csrf token and no class, while the other kinds name the class they are
    // for. A look may carry null in place of a seat, but a text that is not a seat is refused.
    // "seats" is "all" or a list with at least one seat. The limit on an event's name includes its
    // edge: 4096 bytes pass and 4097 do not. A tell of nothing but blanks counts as empty.
    const std::string cases[][2] = {
        {"{\"type\":\"hello\",\"csrf\":\"token\"}", ""},
        {with("\"type\":\"start\""), ""},
        {with("\"type\":\"freeze\",\"seats\":\"all\""), ""},
        {with("\"type\":\"thaw\",\"seats\":[\"" + seat + "\"]"), ""},
        {with("\"type\":\"trigger\",\"seats\":\"all\",\"name\":\"trip\""), ""},
        {with("\"type\":\"tell\",\"seats\":\"all\",\"text\":\"Watch the level\""), ""},
        {with("\"type\":\"look\",\"seat\":\"" + seat + "\""), ""},
        {with("\"type\":\"look\",\"seat\":null"), ""},
        {with("\"type\":\"look\",\"seat\":\"x\""), "\"seat\" is a seat or null"},
        {"{\"type\":\"start\",\"class\":\"x\"}", "\"class\" is not a class"},
        {with("\"type\":\"launch\""), "no instructor message is of the type \"launch\""},
        {with("\"type\":\"freeze\""), "\"seats\" is missing"},
        {with("\"type\":\"freeze\",\"seats\":[]"), "\"seats\" is \"all\" or a list of 1 to 1000 seats"},
        {with("\"type\":\"freeze\",\"seats\":[\"../x\"]"), "\"seats\" holds something that is not a seat"},
        {with("\"type\":\"trigger\",\"seats\":\"all\",\"name\":\"\""), "\"name\" is empty"},
        // An exercise's event may have a long name.
        {with("\"type\":\"trigger\",\"seats\":\"all\",\"name\":\"" + std::string(4096, 'n') + "\""), ""},
        {with("\"type\":\"trigger\",\"seats\":\"all\",\"name\":\"" + std::string(4097, 'n') + "\""),
         "\"name\" is longer than 4096 bytes"},
        {with("\"type\":\"tell\",\"seats\":\"all\",\"text\":\"   \""), "\"text\" is empty"},
        {with("\"type\":\"tell\",\"seats\":\"all\",\"text\":\"a\\nb\""), "\"text\" has a control character"},
        {with("\"type\":\"start\",\"seats\":\"all\""), "the message has a field it should not: \"seats\""},
    };
    // Each row is an array of two strings, taken apart by position: first the message, then the
    // reason.
    for (const auto& [text, reason] : cases) {
        InstructorMessage message;
        std::string got;
        const bool ok = parseInstructorMessage(text, &message, &got);
        if (reason.empty())
            EXPECT_TRUE(ok) << text << ": " << got;
        else
            EXPECT_EQ(got, reason) << text;
    }
}

// Tags and loops travel as numbers and are shown by name, so 11 becomes LRC2.SP and loop 1 becomes
// FRC1. The grid's last action, checked in the server's tests, has the same wording.
TEST(ActionTexts, AsTheTimelineWritesThem)
{
    EXPECT_EQ(actionText(InputKind::enter, {{"tag", 11}, {"text", "60"}}), "enter LRC2.SP \"60\"");
    EXPECT_EQ(actionText(InputKind::mode, {{"loop", 1}, {"mode", "manual"}}), "mode FRC1 manual");
    // A rate of 0 steps a second reads as "stop" and not as a number.
    EXPECT_EQ(actionText(InputKind::rate, {{"stepsPerSecond", 0}}), "rate stop");
    EXPECT_EQ(actionText(InputKind::group, {{"group", 3}}), "group 3");
}

TEST(Utf8, ValidAndNot)
{
    // The accepted text has characters of one, two, three and four bytes, so each length that
    // UTF-8 allows is met once.
    EXPECT_TRUE(validUtf8("plain, é, ☃, 🙂"));
    EXPECT_FALSE(validUtf8("\xff"));
    EXPECT_FALSE(validUtf8("\xc0\xaf"));          // an overlong "/"
    EXPECT_FALSE(validUtf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(validUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(validUtf8("\xe2\x98"));          // cut short
}

// The moments are passed in, not read from the clock inside, so the test can jump ahead by seconds
// without sleeping and gives the same result on a slow machine.
TEST(Limits, ABucketRefillsAtItsRate)
{
    const SteadyTime start = std::chrono::steady_clock::now();
    // Room for three tokens, with one coming back each second. It starts full, which the three
    // takes at the same moment show.
    TokenBucket bucket(3, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bucket.take(start));
    EXPECT_FALSE(bucket.take(start));
    // After 900 ms only 0.9 of a token is back, and a take needs a whole one. By 1900 ms it is
    // 1.9, so the next take succeeds and leaves 0.9.
    EXPECT_FALSE(bucket.take(start + std::chrono::milliseconds(900)));
    EXPECT_TRUE(bucket.take(start + std::chrono::milliseconds(1900)));
    // From 0.9 tokens, the 8.1 seconds that follow would bring 9, but the bucket holds three, so
    // it is simply full.
    EXPECT_TRUE(bucket.full(start + std::chrono::seconds(10)));
}

TEST(Limits, AFloodOfKeysDoesNotPushOutALimitedOne)
{
    const SteadyTime now = std::chrono::steady_clock::now();
    // One token a key, 0.001 back each second and room for three keys. A spent key would need 1000
    // seconds to recover, so none does within this test. If a new key could push an old one out,
    // the guesser would come back with a fresh bucket.
    KeyedLimiter limiter(1, 0.001, 3);
    EXPECT_TRUE(limiter.take("guesser", now));
    EXPECT_FALSE(limiter.allows("guesser", now));
    EXPECT_TRUE(limiter.take("a", now));
    EXPECT_TRUE(limiter.take("b", now));
    // Full of buckets that have not refilled: a new key is refused, and the
    // guesser stays limited.
    EXPECT_FALSE(limiter.take("c", now));
    EXPECT_FALSE(limiter.allows("guesser", now));
}

TEST(HttpParts, CookiesQueriesAndOrigins)
{
    // The cookie sits between two others, so the value must end at the semicolon. The next check
    // has a cookie whose name only starts with the one asked for, and that is no match.
    EXPECT_EQ(cookieValue("a=1; kelvaro_session=xyz; b=2", "kelvaro_session"), "xyz");
    EXPECT_EQ(cookieValue("kelvaro_session_other=1", "kelvaro_session"), "");
    // The value is decoded, so %20 becomes a blank, and it ends at the "&". A parameter that is
    // absent gives an empty text.
    EXPECT_EQ(queryParameter("/api/exercises?name=level%20set.txt&x=1", "name"), "level set.txt");
    EXPECT_EQ(queryParameter("/api/exercises?x=1", "name"), "");
    EXPECT_EQ(requestPath("/api/exercises?name=a"), "/api/exercises");
    HttpRequest request;
    request.host = "Class.Example:8080";
    // The origin is built from the Host header in lower case, because browsers send host names
    // that way in Origin and the two are to be compared as text.
    EXPECT_EQ(ownOrigin(request), "http://class.example:8080");
    request.tls = true;
    EXPECT_EQ(ownOrigin(request), "https://class.example:8080");
    // A Host with a path in it is not a host. The result is empty, so that no origin is made out
    // of it.
    request.host = "evil.example/x";
    EXPECT_EQ(ownOrigin(request), "");
}

TEST(Secrets, TokensCodesAndPasswords)
{
    // Comes first and is an ASSERT, because the random values and hashes below make no sense if
    // the library could not be set up.
    ASSERT_TRUE(initCrypto());
    const std::string token = randomToken();
    // The same 43 characters that the message parser expects of a seat's secret.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_NE(token, randomToken());
    EXPECT_TRUE(isId(randomId()));
    const std::string code = randomJoinCode();
    EXPECT_EQ(code.find_first_of("01IO"), std::string::npos);
    // The published digest of "abc", a fixed answer that does not come from the code under test.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string hash = hashPassword("correct horse battery staple");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the hash begins with the name of its algorithm. The rest differs from call to call with the
    // random salt and cannot be compared.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(passwordMatches(hash, "correct horse battery staple"));
    EXPECT_FALSE(passwordMatches(hash, "correct horse battery stapler"));
    // A stored text that is no hash at all must count as a password that does not match, not as an
    // error that stops the caller.
    EXPECT_FALSE(passwordMatches("not a hash", "x"));
    std::string reason;
    EXPECT_FALSE(passwordAcceptable("short", &reason));
    EXPECT_EQ(reason, "a password has at least 10 characters");
}

}  // namespace
