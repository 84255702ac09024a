/*
 * Holds the live tag table and the model's copy of the values, and answers lookups by tag number.
 * Tag numbers start at 1 and the tables at 0, so a lookup checks the range before it subtracts 1.
 * The built-in table stays apart as a constant, which lets a reset copy it over the live one.
 */
#include "core/tags.h"

#include "core/convert.h"

namespace {
// constexpr so that the live table below is filled before any code runs.
constexpr TagRecord initialTagTable[tagCount] = {
    {nullptr, 38, 55, 75, 18, 50.0, 0.0, 100.0},     {nullptr, 38, 75, 75, 18, 60.0, 0.0, 100.0},
    {nullptr, 38, 95, 75, 18, 70.0, 0.0, 100.0},     {nullptr, 38, 115, 75, 18, 0.5, 0.0, 100.0},
    {nullptr, 38, 135, 75, 18, 0.7, 0.0, 100.0},     {nullptr, 38, 155, 75, 18, 30.0, 0.0, 100.0},
    {nullptr, 38, 175, 75, 18, 0.0, -100.0, 100.0},  {nullptr, 38, 195, 75, 18, 0.0, -100.0, 100.0},
    {nullptr, 38, 215, 75, 18, 0.0, 0.0, 100.0},     {nullptr, 553, 125, 75, 18, 50.0, 0.0, 100.0},
    {nullptr, 553, 145, 75, 18, 75.0, 0.0, 100.0},   {nullptr, 553, 165, 75, 18, 95.0, 0.0, 100.0},
    {nullptr, 553, 185, 75, 18, 1.0, 0.0, 100.0},    {nullptr, 553, 205, 75, 18, 0.04, 0.0, 100.0},
    {nullptr, 678, 125, 75, 18, 20.0, 0.0, 100.0},   {nullptr, 678, 145, 75, 18, 0.0, -100.0, 100.0},
    {nullptr, 678, 165, 75, 18, 0.0, -100.0, 100.0}, {nullptr, 678, 185, 75, 18, 0.0, 0.0, 100.0},
    {nullptr, 385, 12, 70, 18, 0.09, 0.0, 20.0},     {nullptr, 678, 205, 75, 18, 0.0, 0.0, 100.0},
};
}  // namespace

// Listed one by one because an array cannot be initialised from another array; the order must stay
// that of the tag numbers.
TagRecord tagTable[tagCount] = {
    initialTagTable[0],  initialTagTable[1],  initialTagTable[2],  initialTagTable[3],  initialTagTable[4],
    initialTagTable[5],  initialTagTable[6],  initialTagTable[7],  initialTagTable[8],  initialTagTable[9],
    initialTagTable[10], initialTagTable[11], initialTagTable[12], initialTagTable[13], initialTagTable[14],
    initialTagTable[15], initialTagTable[16], initialTagTable[17], initialTagTable[18], initialTagTable[19],
};

double modelVariables[tagCount + 1] = {};

namespace {
// A label does not identify a tag: tags 1 and 10 share "PV=".
constexpr const char* labels[tagCount] = {
    "PV=", "SP=", "MV=", "P=", "I=",  "TL=", "IP=", "PP=", "BP=", "PV=",
    "SP=", "MV=", "P=",  "I=", "TL=", "IP=", "PP=", "BP=", "KR=", "GV=",
};
}

namespace {
constexpr const char* names[tagCount] = {
    "FRC1.PV", "FRC1.SP", "FRC1.MV", "FRC1.P", "FRC1.I",  "FRC1.TL", "FRC1.IP", "FRC1.PP", "FRC1.BP", "LRC2.PV",
    "LRC2.SP", "LRC2.MV", "LRC2.P",  "LRC2.I", "LRC2.TL", "LRC2.IP", "LRC2.PP", "LRC2.BP", "KR",      "GV",
};
}

const char* tagName(int tag)
{
    if (tag < 1 || tag > tagCount)
        return "";
    return names[tag - 1];
}

const char* tagLabel(int tag)
{
    if (tag < 1 || tag > tagCount)
        return "";
    return labels[tag - 1];
}

void resetTagTable()
{
    // Whole records are copied, handles included, so a caller whose fields still exist must put
    // the handles back.
    for (int i = 0; i < tagCount; ++i)
        tagTable[i] = initialTagTable[i];
    for (double& v : modelVariables)
        v = 0.0;
}

bool tagTakesEntry(int tag, const char* text, double* value)
{
    *value = 0.0;
    // *value is written even when the entry is refused, so the caller must go by the result.
    parseReal(value, text);
    if (tag < 1 || tag > tagCount)
        return false;
    const TagRecord& record = tagTable[tag - 1];
    // Both limits count as inside, so tag 19 takes 20 but not 20.5. A NaN fails the comparisons
    // and is refused.
    return record.lval <= *value && *value <= record.hval;
}
