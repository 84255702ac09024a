#include "class/protocol.h"

#include <algorithm>
#include <cmath>

#include "core/tags.h"
#include "exercise/exercise.h"
#include "exercise/run.h"
#include "language/words.h"

using nlohmann::json;

bool JsonFields::fail(const std::string& why)
{
    if (ok_)
        *reason_ = why;
    ok_ = false;
    return false;
}

const json* JsonFields::find(const char* name, bool required)
{
    if (!ok_)
        return nullptr;
    const auto found = object_.find(name);
    if (found == object_.end()) {
        if (required)
            fail(std::string("\"") + name + "\" is missing");
        return nullptr;
    }
    read_.push_back(name);
    return &*found;
}

bool JsonFields::integer(const char* name, int64_t low, int64_t high, int64_t* value, bool required)
{
    const json* field = find(name, required);
    if (field == nullptr)
        return ok_;
    if (!field->is_number_integer())
        return fail(std::string("\"") + name + "\" is not a whole number");
    const int64_t number =
        field->is_number_unsigned() && field->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : field->get<int64_t>();
    if (number < low || number > high)
        return fail(std::string("\"") + name + "\" is outside " + std::to_string(low) + ".." + std::to_string(high));
    *value = number;
    return true;
}

bool JsonFields::text(const char* name, size_t longest, std::string* value, bool required)
{
    const json* field = find(name, required);
    if (field == nullptr)
        return ok_;
    if (!field->is_string())
        return fail(std::string("\"") + name + "\" is not a text");
    const std::string& got = field->get_ref<const std::string&>();
    if (got.size() > longest)
        return fail(std::string("\"") + name + "\" is longer than " + std::to_string(longest) + " bytes");
    if (got.find('\0') != std::string::npos)
        return fail(std::string("\"") + name + "\" holds a NUL");
    *value = got;
    return true;
}

bool JsonFields::flag(const char* name, bool* value, bool required)
{
    const json* field = find(name, required);
    if (field == nullptr)
        return ok_;
    if (!field->is_boolean())
        return fail(std::string("\"") + name + "\" is not true or false");
    *value = field->get<bool>();
    return true;
}

bool JsonFields::done()
{
    if (!ok_ || read_.size() == object_.size())
        return ok_;
    for (const auto& item : object_.items()) {
        if (std::find(read_.begin(), read_.end(), item.key()) == read_.end())
            return fail("the message has a field it should not: " + ::quoted(item.key()));
    }
    return ok_;
}

bool parseJsonObject(std::string_view text, size_t largest, json* object, std::string* reason)
{
    if (text.size() > largest) {
        *reason = "the message is longer than " + std::to_string(largest) + " bytes";
        return false;
    }
    bool tooDeep = false;
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (depth > deepestMessage)
            tooDeep = true;
        return !tooDeep;
    };
    // Without exceptions: a hostile client's syntax errors are the common
    // case, and a number beyond a double's range (1e999) fails here too.
    *object = json::parse(text.begin(), text.end(), depthCheck, false);
    if (object->is_discarded()) {
        *reason = tooDeep ? "the message nests too deep" : "the message is not JSON";
        return false;
    }
    if (tooDeep) {
        *reason = "the message nests too deep";
        return false;
    }
    if (!object->is_object()) {
        *reason = "the message is not a JSON object";
        return false;
    }
    return true;
}

namespace {

bool isCode(std::string_view text)
{
    if (text.size() != 6)
        return false;
    for (const char c : text) {
        const bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O';
        const bool digit = c >= '2' && c <= '9';
        if (!letter && !digit)
            return false;
    }
    return true;
}

bool isSecret(std::string_view text)
{
    if (text.size() != 43)
        return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

struct KindName {
    InputKind kind;
    const char* name;
};

constexpr KindName kindNames[] = {
    {InputKind::enter, "enter"},     {InputKind::mode, "mode"},     {InputKind::rate, "rate"},
    {InputKind::group, "group"},     {InputKind::freeze, "freeze"}, {InputKind::thaw, "thaw"},
    {InputKind::trigger, "trigger"}, {InputKind::tell, "tell"},     {InputKind::event, "event"},
    {InputKind::end, "end"},
};

// The kind's own fields, each checked; what is kept is the canonical object
// of them.
bool inputFields(JsonFields& fields, InputKind kind, json* kept)
{
    int64_t number = 0;
    std::string text;
    switch (kind) {
    case InputKind::enter:
        if (!fields.integer("tag", 1, tagCount, &number) || !fields.text("text", longestEnterText, &text))
            return false;
        *kept = {{"tag", number}, {"text", text}};
        return true;
    case InputKind::mode:
        if (!fields.integer("loop", 1, 2, &number) || !fields.text("mode", 6, &text))
            return false;
        if (text != "auto" && text != "manual")
            return fields.fail("\"mode\" is \"auto\" or \"manual\"");
        *kept = {{"loop", number}, {"mode", text}};
        return true;
    case InputKind::rate:
        if (!fields.integer("stepsPerSecond", 0, 20, &number))
            return false;
        if (number != 20 && number != 10 && number != 2 && number != 0)
            return fields.fail("\"stepsPerSecond\" is 20, 10, 2 or 0");
        *kept = {{"stepsPerSecond", number}};
        return true;
    case InputKind::group:
        if (!fields.integer("group", 1, 7, &number))
            return false;
        *kept = {{"group", number}};
        return true;
    case InputKind::freeze:
    case InputKind::thaw:
    case InputKind::tell:
        if (!fields.integer("command", 1, largestCount, &number))
            return false;
        *kept = {{"command", number}};
        return true;
    case InputKind::trigger: {
        // The instructor's trigger of that id, whose name the server has;
        // without an id, the name of the event that ran.
        int64_t command = 0;
        if (!fields.integer("command", 1, largestCount, &command, false) ||
            !fields.text("name", longestEventName, &text, command == 0))
            return false;
        if (command == 0 && text.empty())
            return fields.fail("\"name\" is empty");
        *kept = json::object();
        if (!text.empty())
            (*kept)["name"] = text;
        if (command != 0)
            (*kept)["command"] = command;
        return true;
    }
    case InputKind::event:
        if (!fields.integer("line", 1, 1 << 30, &number))
            return false;
        *kept = {{"line", number}};
        return true;
    case InputKind::end: *kept = json::object(); return true;
    }
    return false;
}

}  // namespace

bool inputFieldsAcceptable(InputKind kind, const json& given, std::string* reason)
{
    if (!given.is_object()) {
        *reason = "the input's fields are not an object";
        return false;
    }
    JsonFields fields(given, reason);
    json kept;
    return inputFields(fields, kind, &kept) && fields.done();
}

const char* inputKindName(InputKind kind)
{
    for (const KindName& entry : kindNames) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "";
}

bool inputKindNamed(std::string_view name, InputKind* kind)
{
    for (const KindName& entry : kindNames) {
        if (name == entry.name) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

bool isId(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool nameAcceptable(std::string_view name, std::string* trimmed, std::string* reason)
{
    size_t first = 0;
    size_t last = name.size();
    while (first < last && name[first] == ' ')
        ++first;
    while (last > first && name[last - 1] == ' ')
        --last;
    const std::string_view kept = name.substr(first, last - first);
    if (kept.empty()) {
        *reason = "a name is needed";
        return false;
    }
    // Characters are counted as UTF-8 sequences; the JSON parser has
    // already refused text that is not valid UTF-8.
    size_t characters = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(kept[i]);
        if ((byte & 0xC0) != 0x80)
            ++characters;
        if (byte < 0x20 || byte == 0x7F) {
            *reason = "a name has no control characters";
            return false;
        }
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < kept.size() && static_cast<unsigned char>(kept[i + 1]) < 0xA0) {
            *reason = "a name has no control characters";
            return false;
        }
    }
    if (characters > longestName) {
        *reason = "a name has at most " + std::to_string(longestName) + " characters";
        return false;
    }
    *trimmed = std::string(kept);
    return true;
}

namespace {

bool isBase64(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    }
    return true;
}

bool pictureFields(JsonFields& fields, TraineeMessage* message)
{
    if (!fields.integer("width", 1, largestPictureSide, &message->width) ||
        !fields.integer("height", 1, largestPictureSide, &message->height) || !fields.flag("key", &message->key))
        return false;
    const json* bands = fields.find("bands", true);
    if (bands == nullptr || !fields.done())
        return false;
    if (!bands->is_array() || bands->size() > mostPictureBands)
        return fields.fail("\"bands\" is not a list of at most " + std::to_string(mostPictureBands) + " bands");
    for (const json& band : *bands) {
        if (!band.is_object())
            return fields.fail("\"bands\" holds something that is not a band");
        std::string why;
        JsonFields part(band, &why);
        TraineeMessage::Band kept;
        if (!part.integer("y", 0, message->height - 1, &kept.y) ||
            !part.integer("h", 1, message->height - kept.y, &kept.h) ||
            !part.text("png", largestPictureMessage, &kept.png) || !part.done())
            return fields.fail("a band: " + why);
        if (!isBase64(kept.png))
            return fields.fail("a band's \"png\" is not base64");
        message->bands.push_back(std::move(kept));
    }
    return true;
}

}  // namespace

bool parseTraineeMessage(std::string_view text, TraineeMessage* message, std::string* reason)
{
    // Only a picture may be longer than the other messages, and the page
    // writes its type first: anything else that long is refused unread.
    static constexpr std::string_view pictureStart = "{\"type\":\"picture\"";
    if (text.size() > largestTraineeMessage && text.substr(0, pictureStart.size()) != pictureStart) {
        *reason = "the message is longer than " + std::to_string(largestTraineeMessage) + " bytes";
        return false;
    }
    json object;
    if (!parseJsonObject(text, largestPictureMessage, &object, reason))
        return false;
    JsonFields fields(object, reason);
    std::string type;
    if (!fields.text("type", 16, &type))
        return false;
    if (type == "picture") {
        message->type = TraineeMessageType::picture;
        return pictureFields(fields, message);
    }
    if (type == "join") {
        message->type = TraineeMessageType::join;
        std::string code;
        std::string name;
        if (!fields.text("code", 16, &code) || !fields.text("name", longestName * 4 + 64, &name) || !fields.done())
            return false;
        if (!isCode(code)) {
            *reason = "\"code\" is not a join code";
            return false;
        }
        message->code = code;
        return nameAcceptable(name, &message->name, reason);
    }
    if (type == "resume") {
        message->type = TraineeMessageType::resume;
        if (!fields.text("seat", 32, &message->seat) || !fields.text("secret", 43, &message->secret) || !fields.done())
            return false;
        if (!isId(message->seat) || !isSecret(message->secret)) {
            *reason = "\"seat\" or \"secret\" is not of their form";
            return false;
        }
        return true;
    }
    // Ticks run at most 20 a second, so a run of latestTime has fewer than
    // latestTime / 50 of them; the station's clock goes on while the
    // exercise's stands, frozen, for as long again at most.
    const int64_t mostTicks = latestTime / 50;
    const int64_t latestClock = 2 * latestTime;
    if (type == "input") {
        message->type = TraineeMessageType::input;
        std::string kind;
        if (!fields.integer("seq", 1, largestCount, &message->seq) ||
            !fields.integer("tick", 0, mostTicks, &message->tick) ||
            !fields.integer("clock", 0, latestClock, &message->clock) ||
            !fields.integer("time", 0, latestTime, &message->time) || !fields.text("kind", 16, &kind))
            return false;
        if (!inputKindNamed(kind, &message->kind))
            return fields.fail("no input is of the kind " + ::quoted(kind));
        return inputFields(fields, message->kind, &message->fields) && fields.done();
    }
    if (type == "digest") {
        message->type = TraineeMessageType::digest;
        if (!fields.integer("tick", 0, mostTicks, &message->tick) ||
            !fields.integer("clock", 0, latestClock, &message->clock) ||
            !fields.integer("time", 0, latestTime, &message->time) ||
            !fields.integer("seq", 0, largestCount, &message->lastSeq) || !fields.flag("final", &message->final, false))
            return false;
        const json* tags = fields.find("tags", true);
        if (tags == nullptr || !fields.done())
            return false;
        if (!tags->is_array() || tags->size() != size_t(tagCount))
            return fields.fail("\"tags\" is not a list of " + std::to_string(tagCount) + " numbers");
        message->tags.clear();
        for (const json& value : *tags) {
            if (!value.is_number())
                return fields.fail("\"tags\" is not a list of " + std::to_string(tagCount) + " numbers");
            const double number = value.get<double>();
            if (!std::isfinite(number))
                return fields.fail("\"tags\" holds a number out of range");
            message->tags.push_back(number);
        }
        return true;
    }
    return fields.fail("no trainee message is of the type " + ::quoted(type));
}

namespace {

struct CommandName {
    InstructorMessageType type;
    const char* name;
};

constexpr CommandName commandNames[] = {
    {InstructorMessageType::hello, "hello"},     {InstructorMessageType::watch, "watch"},
    {InstructorMessageType::start, "start"},     {InstructorMessageType::end, "end"},
    {InstructorMessageType::freeze, "freeze"},   {InstructorMessageType::thaw, "thaw"},
    {InstructorMessageType::trigger, "trigger"}, {InstructorMessageType::tell, "tell"},
    {InstructorMessageType::look, "look"},
};

// The most seats one command names; a class of more is told "all".
constexpr size_t mostSeatsNamed = 1000;

bool seatsField(JsonFields& fields, InstructorMessage* message)
{
    const json* seats = fields.find("seats", true);
    if (seats == nullptr)
        return false;
    if (seats->is_string() && seats->get_ref<const std::string&>() == "all") {
        message->allSeats = true;
        return true;
    }
    if (!seats->is_array() || seats->empty() || seats->size() > mostSeatsNamed)
        return fields.fail("\"seats\" is \"all\" or a list of 1 to " + std::to_string(mostSeatsNamed) + " seats");
    for (const json& seat : *seats) {
        if (!seat.is_string() || !isId(seat.get_ref<const std::string&>()))
            return fields.fail("\"seats\" holds something that is not a seat");
        message->seats.push_back(seat.get<std::string>());
    }
    return true;
}

}  // namespace

const char* instructorCommandName(InstructorMessageType type)
{
    for (const CommandName& entry : commandNames) {
        if (entry.type == type)
            return entry.name;
    }
    return "";
}

bool parseInstructorMessage(std::string_view text, InstructorMessage* message, std::string* reason)
{
    json object;
    if (!parseJsonObject(text, largestInstructorMessage, &object, reason))
        return false;
    JsonFields fields(object, reason);
    std::string type;
    if (!fields.text("type", 16, &type))
        return false;
    bool known = false;
    for (const CommandName& entry : commandNames) {
        if (type == entry.name) {
            message->type = entry.type;
            known = true;
        }
    }
    if (!known)
        return fields.fail("no instructor message is of the type " + ::quoted(type));
    if (message->type == InstructorMessageType::hello)
        return fields.text("csrf", 64, &message->csrf) && fields.done();
    if (!fields.text("class", 32, &message->classId))
        return false;
    if (!isId(message->classId))
        return fields.fail("\"class\" is not a class");
    switch (message->type) {
    case InstructorMessageType::look: {
        const json* seat = fields.find("seat", true);
        if (seat == nullptr)
            return false;
        if (!seat->is_null() && !(seat->is_string() && isId(seat->get_ref<const std::string&>())))
            return fields.fail("\"seat\" is a seat or null");
        message->seat = seat->is_null() ? std::string() : seat->get<std::string>();
        break;
    }
    case InstructorMessageType::freeze:
    case InstructorMessageType::thaw:
        if (!seatsField(fields, message))
            return false;
        break;
    case InstructorMessageType::trigger:
        if (!seatsField(fields, message) || !fields.text("name", longestEventName, &message->name))
            return false;
        if (message->name.empty())
            return fields.fail("\"name\" is empty");
        break;
    case InstructorMessageType::tell: {
        std::string said;
        if (!seatsField(fields, message) || !fields.text("text", longestTell * 4, &said))
            return false;
        std::string trimmed;
        std::string why;
        // A tell is a line of text, as a name is, only longer.
        size_t characters = 0;
        for (const char c : said)
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (characters > longestTell)
            return fields.fail("\"text\" has more than " + std::to_string(longestTell) + " characters");
        if (said.find_first_not_of(' ') == std::string::npos)
            return fields.fail("\"text\" is empty");
        for (const char c : said) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return fields.fail("\"text\" has a control character");
        }
        message->text = said;
        break;
    }
    default: break;
    }
    return fields.done();
}

std::string actionText(InputKind kind, const json& fields)
{
    switch (kind) {
    case InputKind::enter:
        return std::string("enter ") + tagName(fields.value("tag", 0)) + " " +
               ::quoted(fields.value("text", std::string()));
    case InputKind::mode: return modeAction(fields.value("loop", 1), fields.value("mode", "") == "manual" ? 1 : 0);
    case InputKind::rate: return rateAction(fields.value("stepsPerSecond", 0));
    case InputKind::group: return groupAction(fields.value("group", 1));
    case InputKind::freeze: return "frozen";
    case InputKind::thaw: return "thawed";
    case InputKind::trigger: return "trigger " + fields.value("name", std::string());
    case InputKind::tell: return "told";
    case InputKind::event: return "event at line " + std::to_string(fields.value("line", 0));
    case InputKind::end: return "ended by the instructor";
    }
    return "";
}

bool validUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
