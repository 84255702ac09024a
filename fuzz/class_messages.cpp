// The class server's message parsers on any bytes: the first byte says
// whose (even: a trainee's page, odd: an instructor's), the rest is the
// message's text. No crash, no undefined behaviour, no exception; a message
// refused has a reason; one taken holds only what its checks allow, and a
// trainee's input or digest written out again as the page would write it
// reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "class/protocol.h"

namespace {

using nlohmann::json;

// abort is what makes the fuzzer record the input as a failure. The text is printed by length,
// since a string_view need not end in a null byte.
[[noreturn]] void fault(const char* what, std::string_view text)
{
    std::fprintf(stderr, "fuzz_class_messages: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Both ends are allowed: 0 and largestCount itself pass.
bool counted(int64_t value)
{
    return value >= 0 && value <= largestCount;
}

// The message as the page sends it, from what the parser kept.
std::string writtenAgain(const TraineeMessage& message)
{
    // Meant for inputs and digests only: any type but input would be written as a digest.
    json out;
    if (message.type == TraineeMessageType::input) {
        out = {{"type", "input"},        {"seq", message.seq},   {"tick", message.tick},
               {"clock", message.clock}, {"time", message.time}, {"kind", inputKindName(message.kind)}};
        // The input's own fields sit beside the common ones at the top level, not in an object of
        // their own, and are merged last.
        out.update(message.fields);
    } else {
        // A digest's "seq" is filled from lastSeq, not from seq as for an input.
        out = {{"type", "digest"},     {"tick", message.tick},   {"clock", message.clock},
               {"time", message.time}, {"seq", message.lastSeq}, {"tags", message.tags}};
        // Written only when true, so a digest without it must read back as not final.
        if (message.final)
            out["final"] = true;
    }
    // dump throws on text that is not valid UTF-8; the handler in LLVMFuzzerTestOneInput turns
    // that into a fault.
    return out.dump();
}

// A refusal ends the check as long as it has a reason. A message taken is tested by its type, and
// inputs and digests also make the round trip through writtenAgain.
void trainee(std::string_view text)
{
    TraineeMessage message;
    std::string reason;
    if (!parseTraineeMessage(text, &message, &reason)) {
        if (reason.empty())
            fault("refused without a reason", text);
        return;
    }
    switch (message.type) {
    case TraineeMessageType::join: {
        std::string trimmed;
        std::string why;
        // Trimming the kept name once more must change nothing, which shows that the parser stored
        // the trimmed form.
        if (!nameAcceptable(message.name, &trimmed, &why) || trimmed != message.name)
            fault("a join's name is not as a name must be", text);
        if (message.code.size() != 6)
            fault("a join's code is not six characters", text);
        break;
    }
    case TraineeMessageType::resume:
        if (message.seat.size() != 32)
            fault("a resumed seat is not 32 hex digits", text);
        break;
    case TraineeMessageType::input:
    case TraineeMessageType::digest: {
        // Both sequence numbers are tested for both types, so the one a type does not use must
        // also hold a value in range.
        if (!counted(message.tick) || !counted(message.clock) || !counted(message.time) || !counted(message.seq) ||
            !counted(message.lastSeq))
            fault("a count outside 0..2^53-1", text);
        if (message.type == TraineeMessageType::input && !message.fields.is_object())
            fault("an input's fields are not an object", text);
        if (message.type == TraineeMessageType::digest && message.tags.size() != 20)
            fault("a digest without twenty tags", text);
        const std::string again = writtenAgain(message);
        TraineeMessage reread;
        std::string why;
        // From here on the faults show the rewritten text, as that is what was refused or read
        // differently.
        if (!parseTraineeMessage(again, &reread, &why))
            fault(("written again, it is refused: " + why).c_str(), again);
        // Members the type does not use are compared too; they agree only if the parser leaves
        // them the same each time.
        if (reread.tick != message.tick || reread.clock != message.clock || reread.time != message.time ||
            reread.seq != message.seq || reread.kind != message.kind || reread.fields != message.fields ||
            reread.tags != message.tags || reread.lastSeq != message.lastSeq || reread.final != message.final)
            fault("written again, it reads otherwise", again);
        break;
    }
    case TraineeMessageType::picture:
        if (message.bands.size() > mostPictureBands)
            fault("a picture's bands out of range", text);
        for (const TraineeMessage::Band& band : message.bands) {
            // A band may touch the lower edge: at height 100, y 90 with h 10 passes and h 11 is a
            // fault. An empty list of bands passes.
            if (band.y < 0 || band.h < 1 || band.y + band.h > message.height)
                fault("a band outside its picture", text);
        }
        break;
    }
}

void instructor(std::string_view text)
{
    InstructorMessage message;
    std::string reason;
    if (!parseInstructorMessage(text, &message, &reason)) {
        if (reason.empty())
            fault("refused without a reason", text);
        return;
    }
    // size counts bytes, and a UTF-8 character takes up to four, hence the factor. The trigger's
    // name below is held to its limit in bytes.
    if (message.type == InstructorMessageType::tell && (message.text.empty() || message.text.size() > 4 * longestTell))
        fault("a tell's text out of range", text);
    if (message.type == InstructorMessageType::trigger &&
        (message.name.empty() || message.name.size() > longestEventName))
        fault("a trigger's name out of range", text);
    // Neither all seats nor a list is accepted here; only both together are a fault.
    if (message.allSeats && !message.seats.empty())
        fault("all seats and a list of them", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // With no bytes there is no first one to choose the parser by, and size - 1 would wrap round.
    if (size == 0)
        return 0;
    // A single byte gives an empty text, which still goes to a parser.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0)
            trainee(text);
        else
            instructor(text);
    } catch (const std::exception& thrown) {
        // The parsers must refuse by returning false, so an exception is a fault. The text shown
        // lacks the first byte, which is needed to repeat the run.
        fault(thrown.what(), text);
    }
    return 0;
}
