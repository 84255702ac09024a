#pragma once
// The twenty tags: each holds one process value with its limits and the place
// of the entry field that shows it. Tag n is tagTable[n - 1].

#include <cstdint>

using TagHandle = void*;  // opaque here; ui/ stores its field's window handle

struct TagRecord {
    TagHandle hpe;  // entry field of this tag, null until the window creates it
    int32_t xpe;    // field position and size in client pixels
    int32_t ype;
    int32_t lxpe;
    int32_t lype;
    double val;   // current value
    double lval;  // low limit
    double hval;  // high limit
};

constexpr int tagCount = 20;

// The tag numbers, named as kelvaro-sim's record file names its columns:
// FRC1.PV is tagFrc1Pv. Loop 1 (FRC1) runs the inflow, loop 2 (LRC2) the
// level. Each loop has its process value (the flow; the level), set point,
// output (its valve's command), gain, integral coefficient, valve lag in
// steps, integral part, proportional part and an operator value (BP) that
// the model does not use. KR is the level change per step per percent of
// flow difference; GV the outflow valve's position after its lag.
enum TagNumber : int {
    tagFrc1Pv = 1,
    tagFrc1Sp,
    tagFrc1Mv,
    tagFrc1P,
    tagFrc1I,
    tagFrc1Tl,
    tagFrc1Ip,
    tagFrc1Pp,
    tagFrc1Bp,
    tagLrc2Pv,
    tagLrc2Sp,
    tagLrc2Mv,
    tagLrc2P,
    tagLrc2I,
    tagLrc2Tl,
    tagLrc2Ip,
    tagLrc2Pp,
    tagLrc2Bp,
    tagKr,
    tagGv,
};
static_assert(tagGv == tagCount);
extern TagRecord tagTable[tagCount];

// The label painted beside tag 1..20's field ("PV=", "SP=", ...); "" for any
// other number.
const char* tagLabel(int tag);

// The name of tag 1..20 in records and exercise files: the loop and the
// label without its "=" ("FRC1.PV", "LRC2.SP"), or "KR" and "GV" for the two
// tank tags; "" for any other number.
const char* tagName(int tag);

// Enter in a field reads at most this many characters of its text.
constexpr int fieldReadLength = 11;

// A field shows its tag's value with formatReal at this digit count.
constexpr int fieldDigits = 5;

// What Enter in tag 1..20's field does with the text it read: the text as
// the station's parser reads it (parseReal) gives *value, which the tag
// takes when it lies within the tag's limits. Returns whether it does; the
// caller stores it.
bool tagTakesEntry(int tag, const char* text, double* value);

// The model's working copy of the tag values, numbered 1..20 like the tags;
// index 0 is unused.
extern double modelVariables[tagCount + 1];

// Puts the table back to its built-in values (every hpe null) and clears the
// model variables.
void resetTagTable();
