#pragma once
// The messages of the class's two WebSockets, /ws/trainee and /ws/instructor,
// as docs/class/protocol.md describes them: JSON objects with a "type". Every
// message is read whole and checked for its shape before anything acts on
// it: the known fields only, each of its kind and in its range. A message
// that fails gives one reason, with which the server closes that connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The largest message each side may send, in bytes. A trainee's page sends
// its station's picture while an instructor looks at it, in messages of
// their own, which may be larger: a picture of the whole station is some
// 10 to 30 KiB of PNG.
constexpr size_t largestTraineeMessage = 4096;
constexpr size_t largestPictureMessage = 128 * 1024;
constexpr size_t largestInstructorMessage = 16384;
// The most bands one picture message holds, and the largest picture.
constexpr size_t mostPictureBands = 64;
constexpr int largestPictureSide = 2048;

// Nesting deeper than this is no message of ours.
constexpr int deepestMessage = 4;

// The longest trainee name, in characters, and a tell's text.
constexpr size_t longestName = 40;
constexpr size_t longestTell = 500;
// The longest text an Enter may carry: a field's read buffer.
constexpr size_t longestEnterText = 255;
// An event's name as the instructor's trigger gives it: an exercise puts no
// bound on it, and this is far beyond any a button shows.
constexpr size_t longestEventName = 4096;

// Sequence numbers, ticks and commands stay within what a double (and so the
// page's JavaScript) holds exactly.
constexpr int64_t largestCount = (int64_t(1) << 53) - 1;

// The object a message holds, or the reason it holds none: not JSON, not an
// object, longer than largest or nested deeper than deepestMessage. The
// parser gives up at the first nesting too deep, before it builds it.
bool parseJsonObject(std::string_view text, size_t largest, nlohmann::json* object, std::string* reason);

// Reads the fields of one object, each checked as it is read; done() then
// says whether a field was left unread: a message carries its own fields
// only. The first failure gives the reason and every later call fails.
class JsonFields {
public:
    JsonFields(const nlohmann::json& object, std::string* reason) : object_(object), reason_(reason) { }

    bool fail(const std::string& why);
    bool ok() const { return ok_; }
    // The field, marked read; nullptr when absent (a failure if required).
    const nlohmann::json* find(const char* name, bool required);
    // An absent optional field leaves the value as it was and succeeds.
    bool integer(const char* name, int64_t low, int64_t high, int64_t* value, bool required = true);
    // A text of at most longest bytes, without NUL.
    bool text(const char* name, size_t longest, std::string* value, bool required = true);
    bool flag(const char* name, bool* value, bool required = true);
    bool done();

private:
    const nlohmann::json& object_;
    std::string* reason_;
    std::vector<std::string> read_;
    bool ok_ = true;
};

enum class TraineeMessageType { join, resume, input, digest, picture };

// Input kinds. The first four are the trainee's own actions as the station
// applied them; the others are what the page applied of the instructor's
// commands and of the exercise, and end, the run stopped by the
// instructor's end of the class.
enum class InputKind { enter, mode, rate, group, freeze, thaw, trigger, tell, event, end };

const char* inputKindName(InputKind kind);
// The kind of that name; false for none.
bool inputKindNamed(std::string_view name, InputKind* kind);

struct TraineeMessage {
    TraineeMessageType type = TraineeMessageType::join;
    // join
    std::string code;
    std::string name;
    // resume
    std::string seat;
    std::string secret;
    // input and digest: the number of ticks run before the input took
    // effect (or after which the digest was taken), the station's clock
    // since the run started and the exercise time.
    int64_t tick = 0;
    int64_t clock = 0;
    int64_t time = 0;
    // input
    int64_t seq = 0;
    InputKind kind = InputKind::enter;
    nlohmann::json fields;  // the kind's own fields, as stored: {"tag":2,"text":"60"}
    // digest: the tag values, the last input's seq sent before it, and
    // whether the run had finished
    std::vector<double> tags;
    int64_t lastSeq = 0;
    bool final = false;
    // picture: the bands of the station's picture that changed, each its
    // rows from y, h high, as a PNG in base64; key when they are the whole
    // picture
    struct Band {
        int64_t y = 0;
        int64_t h = 0;
        std::string png;
    };
    int64_t width = 0;
    int64_t height = 0;
    bool key = false;
    std::vector<Band> bands;
};

// Whether an input's own fields (as kept, without seq, tick and the
// clocks) are those its kind takes, each in its range; the reason when not.
// For inputs that come from elsewhere than a page's message: a store.
bool inputFieldsAcceptable(InputKind kind, const nlohmann::json& fields, std::string* reason);

bool parseTraineeMessage(std::string_view text, TraineeMessage* message, std::string* reason);

enum class InstructorMessageType { hello, watch, start, end, freeze, thaw, trigger, tell, look };

const char* instructorCommandName(InstructorMessageType type);

struct InstructorMessage {
    InstructorMessageType type = InstructorMessageType::hello;
    std::string csrf;                // hello
    std::string classId;             // every other
    bool allSeats = false;           // freeze, thaw, trigger, tell: "seats": "all"
    std::vector<std::string> seats;  // or a list of seat ids
    std::string name;                // trigger
    std::string text;                // tell
    std::string seat;                // look: the seat whose picture to show, empty for none
};

bool parseInstructorMessage(std::string_view text, InstructorMessage* message, std::string* reason);

// A trainee's name as typed, trimmed of spaces at both ends: 1 to longestName
// characters of valid UTF-8 without control characters.
bool nameAcceptable(std::string_view name, std::string* trimmed, std::string* reason);

// The texts of the grid's "last action", as the debrief's timeline writes them.
std::string actionText(InputKind kind, const nlohmann::json& fields);

// Whether the bytes are UTF-8 throughout (no overlong forms, no surrogates).
bool validUtf8(std::string_view text);

// Identifiers as randomId makes them: 32 lower-case hex digits.
bool isId(std::string_view text);
