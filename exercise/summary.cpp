/*
 * Builds the class summary from the debrief.json of each folder. A run's file is read whole,
 * parsed into a tree of Json values, and copied into a SummaryRun, with its texts turned from
 * UTF-8 to Latin-1. The runs are then sorted and marked, and that one ordered list feeds both the
 * page and the CSV. The page relies on the sort, since it takes neighbouring runs of equal title
 * as one table. A folder that fails to read costs only its own row.
 */
#include "exercise/summary.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "exercise/output.h"
#include "exercise/score.h"
#include "exercise/text.h"
#include "language/words.h"

namespace fs = std::filesystem;

namespace {

// A debrief.json is a few MiB at most, even with a long exercise file in it.
constexpr uintmax_t largestDebrief = 64u << 20;
// Deeper than any debrief nests.
constexpr int deepestJson = 16;

// Just enough JSON to read what debrief.json holds: objects, arrays,
// strings, numbers, true, false and null.
struct Json {
    // The kind says which of the fields below holds the value. A fresh Json is null, which the
    // reader relies on when it meets the word null.
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // UTF-8
    std::vector<Json> items;
    // An object's members: their names, and their values in items. A pair
    // holding a Json would need Json complete, which clang's library
    // checks.
    std::vector<std::string> names;

    // Gives the first member of that name when a name occurs twice, and nullptr when there is
    // none. Anything but an object has no names, so asking it for a member is allowed and also
    // gives nullptr. The pointer lasts as long as this Json and its items stay unchanged.
    const Json* member(std::string_view name) const
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name)
                return &items[i];
        }
        return nullptr;
    }
};

// A recursive descent reader with a single position, at_, which moves forward only. Each private
// method starts at at_ and leaves it just after what it took. After a failure at_ stays near the
// place of the trouble, where read takes it for the message, so a reader serves for one call of
// read. It keeps a view of the text, which must outlive it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) { }

    bool read(Json* value, std::string* problem)
    {
        // One value must fill the whole text: after it only white space may follow, so "{} x"
        // fails at the x. The position is counted from 1 in the message.
        if (!value_(value, 0) || (skip(), at_ != text_.size())) {
            *problem = "not JSON at byte " + std::to_string(at_ + 1);
            return false;
        }
        return true;
    }

private:
    void skip()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    // Takes the expected characters only when all of them are next, and otherwise leaves at_
    // alone, so callers can try one word after another. At the end of the text the piece is
    // shorter than expected and does not match. It doesn't look at what follows: in "nullx" the
    // null is taken and the x then fails in the caller.
    bool word(std::string_view expected)
    {
        if (text_.substr(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        return true;
    }

    // Writes one code of at most 0xFFFF, the largest that four hexadecimal digits give, so three
    // bytes are enough. For 0xE9 the second branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
    // A9.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads a quoted string, resolves its escapes and appends the result to *out, which callers
    // pass empty. Bytes from 0x80 up are copied as they are, without a check that they form UTF-8.
    // On failure *out may hold the part read so far.
    bool string_(std::string* out)
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            // JSON allows control characters in a string only as escapes, so a raw line break ends
            // the reading. The cast matters: where char is signed, UTF-8 bytes would be negative
            // and count as below 0x20.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            switch (e) {
            case '"':
            case '\\':
            case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i, ++at_) {
                    if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
                        return false;
                    const char h = text_[at_];
                    // Setting bit 0x20 makes a letter lower case, so 'A' and 'a' both give 10.
                    // With this, "00e9" and "00E9" both come to 233.
                    code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                // Our debriefs escape only controls; a surrogate reads as '?'.
                appendUtf8(*out, code >= 0xD800 && code < 0xE000 ? '?' : code);
                break;
            }
            default: return false;
            }
        }
        if (at_ >= text_.size())
            return false;
        ++at_;
        return true;
    }

    // Gathers the characters a number can be made of and lets strtod judge them. The copy is
    // needed because strtod wants a terminating zero, which a string_view doesn't promise.
    bool number_(double* out)
    {
        const size_t start = at_;
        while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        if (at_ == start)
            return false;
        const std::string digits(text_.substr(start, at_ - start));
        char* end = nullptr;
        *out = std::strtod(digits.c_str(), &end);
        // strtod must have used every character gathered: for "1-2" it stops after the 1, and the
        // value is refused.
        return end == digits.c_str() + digits.size();
    }

    // Reads any one value into *value, which must be a fresh Json, as names and items are appended
    // and the kind is not reset. Objects and arrays call it again for their members, one level
    // deeper.
    bool value_(Json* value, int depth)
    {
        // Bounds the recursion, so that a long run of opening brackets fails here and doesn't
        // exhaust the stack. The outermost value has depth 0.
        if (depth > deepestJson)
            return false;
        skip();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{') {
            value->kind = Json::Kind::object;
            ++at_;
            skip();
            if (at_ < text_.size() && text_[at_] == '}')
                return ++at_, true;
            // Each turn takes one member and then either the closing brace or a comma. After a
            // comma the next turn insists on a name, so a trailing comma as in {"a":1,} is
            // refused.
            for (;;) {
                skip();
                std::string key;
                if (!string_(&key))
                    return false;
                skip();
                if (!word(":"))
                    return false;
                Json member;
                if (!value_(&member, depth + 1))
                    return false;
                // Name and value are added together and only once the value is complete, which
                // keeps names[i] and items[i] a pair.
                value->names.push_back(std::move(key));
                value->items.push_back(std::move(member));
                skip();
                if (word("}"))
                    return true;
                if (!word(","))
                    return false;
            }
        }
        if (c == '[') {
            value->kind = Json::Kind::array;
            ++at_;
            skip();
            if (at_ < text_.size() && text_[at_] == ']')
                return ++at_, true;
            for (;;) {
                // A comma must be followed by another value: in [1,] the closing bracket is tried
                // as a number and fails.
                Json item;
                if (!value_(&item, depth + 1))
                    return false;
                value->items.push_back(std::move(item));
                skip();
                if (word("]"))
                    return true;
                if (!word(","))
                    return false;
            }
        }
        if (c == '"') {
            value->kind = Json::Kind::string;
            return string_(&value->text);
        }
        if (word("true") || word("false")) {
            value->kind = Json::Kind::boolean;
            // The word just taken tells itself apart by its last two letters: "ue" for true, "se"
            // for false. At least four characters lie behind at_ here, so both indexes are in
            // range.
            value->boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (word("null"))
            return true;
        // Whatever is left must be a number; any other character makes number_ fail, as it finds
        // nothing to gather.
        value->kind = Json::Kind::number;
        return number_(&value->number);
    }

    std::string_view text_;
    size_t at_ = 0;
};

// The UTF-8 of a debrief as the station's Latin-1.
std::string latin1(const std::string& utf8)
{
    return latin1FromFile(utf8).text;
}

// A member that is absent or not a string reads as empty, so an incomplete debrief still gives a
// row.
std::string textOf(const Json& object, std::string_view name)
{
    const Json* value = object.member(name);
    return value != nullptr && value->kind == Json::Kind::string ? latin1(value->text) : std::string();
}

// None stands for a member that is absent, null or of another kind; the caller decides whether
// that stays none or becomes 0.
std::optional<double> numberOf(const Json& object, std::string_view name)
{
    const Json* value = object.member(name);
    if (value == nullptr || value->kind != Json::Kind::number)
        return std::nullopt;
    return value->number;
}

// Goes back from Latin-1 to UTF-8 for the CSV. A field is quoted only when it holds a comma, a
// quote or a line break, and quotes inside are doubled: a "b", c becomes "a ""b"", c".
std::string csvField(const std::string& latin1Text)
{
    const std::string text = utf8FromLatin1(latin1Text);
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string optionalNumber(const std::optional<double>& value)
{
    return value ? shortestNumber(*value) : std::string();
}

// The debrief's page as a link from the folder the summary goes into.
std::string linkTo(const std::string& folder, const std::string& into)
{
    std::error_code failure;
    // Both paths are made absolute first, since lexically_relative compares them by name alone and
    // can't relate an absolute path to a relative one. From the folder "out", the run "out/a" gets
    // "a/debrief.html".
    const fs::path page = fs::absolute(fs::path(folder) / "debrief.html", failure);
    const fs::path base = fs::absolute(into, failure);
    fs::path relative = failure ? fs::path() : page.lexically_relative(base);
    // There is no relative path when, for example, the two lie on different Windows drives; the
    // link is then the full path.
    if (relative.empty())
        relative = page;
    // A link's path, its few special characters escaped.
    std::string out;
    for (char c : relative.generic_string()) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces, controls and all bytes outside ASCII are escaped as well, so a space becomes
        // %20. As quotes, & and angle brackets are among the escaped, the result can stand in an
        // href without htmlText.
        if (byte < 0x21 || byte >= 0x7F || c == '"' || c == '#' || c == '%' || c == '?' || c == '<' || c == '>' ||
            c == '&' || c == '\'') {
            // Room for the percent sign, two digits and the terminating zero.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Checks everything that can refuse the file before it touches *run, so a failure leaves *run as
// it was. Past that point absent members only leave their fields empty, none or 0.
bool readSummaryRun(const std::string& folder, SummaryRun* run, std::string* problem)
{
    const fs::path path = fs::path(folder) / "debrief.json";
    const std::string name = quotedWhole(path.generic_string());
    std::error_code failure;
    const uintmax_t size = fs::file_size(path, failure);
    if (failure) {
        *problem = quotedWhole(folder) + ": holds no debrief.json";
        return false;
    }
    // Refused by its size before any of it is read into memory.
    if (size > largestDebrief) {
        *problem = name + ": larger than any debrief";
        return false;
    }
    // fread needs binary mode so that the bytes arrive unchanged on Windows too. The pointer
    // closes the file on every way out and does nothing when fopen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
    std::string bytes;
    char buffer[1 << 14];
    size_t count = 0;
    // The size is tested again while reading, so a file that grows after the check above stops at
    // most one buffer past the limit.
    while (file && (count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0 && bytes.size() <= largestDebrief)
        bytes.append(buffer, count);
    if (!file || std::ferror(file.get()) != 0) {
        *problem = name + ": cannot be read";
        return false;
    }
    Json json;
    std::string why;
    if (!JsonReader(bytes).read(&json, &why)) {
        *problem = name + ": " + why;
        return false;
    }
    // Points into json, which therefore has to live until the objectives have been copied below.
    const Json* objectives = json.member("objectives");
    if (json.kind != Json::Kind::object || json.member("title") == nullptr || objectives == nullptr ||
        objectives->kind != Json::Kind::array) {
        *problem = name + ": not a debrief of kelvaro-exercise or kelvaro-sim";
        return false;
    }
    *run = SummaryRun();
    run->folder = folder;
    run->title = textOf(json, "title");
    run->trainee = textOf(json, "trainee");
    run->started = textOf(json, "started");
    run->ended = textOf(json, "ended");
    run->score = numberOf(json, "score");
    if (const Json* exercise = json.member("exercise")) {
        run->sha256 = textOf(*exercise, "sha256");
        run->exerciseFile = textOf(*exercise, "file");
    }
    for (const Json& item : objectives->items) {
        SummaryObjective objective;
        objective.name = textOf(item, "name");
        const Json* met = item.member("met");
        // Only a true boolean counts as met; a missing member or one of another kind reads as not
        // met.
        objective.met = met != nullptr && met->kind == Json::Kind::boolean && met->boolean;
        objective.score = numberOf(item, "score").value_or(0.0);
        objective.iae = numberOf(item, "iae").value_or(0.0);
        objective.maxDeviation = numberOf(item, "max_deviation");
        objective.secondsOutside = numberOf(item, "seconds_outside").value_or(0.0);
        objective.settledAt = numberOf(item, "settled_at");
        run->objectives.push_back(std::move(objective));
    }
    return true;
}

// Works in two passes: the first brings runs of one title together in their final order, the
// second walks each such group to find its version. The second needs the first, both for the
// grouping and for its choice between equal counts.
void sortSummary(std::vector<SummaryRun>& runs)
{
    std::stable_sort(runs.begin(), runs.end(), [](const SummaryRun& a, const SummaryRun& b) {
        if (a.title != b.title)
            return a.title < b.title;
        // When just one of the two has a score, that one goes first. Past this line both have a
        // score or neither has, so testing a.score alone is enough before both are read.
        if (a.score.has_value() != b.score.has_value())
            return a.score.has_value();
        if (a.score && *a.score != *b.score)
            return *a.score > *b.score;
        if (a.trainee != b.trainee)
            return a.trainee < b.trainee;
        // Runs equal in all of these keep the order in which they came, as the sort is stable.
        return a.started < b.started;
    });
    // first and last bound one group of equal titles, last being one past its end. The counting
    // loop always takes at least the run at first, so the outer loop moves on.
    for (size_t first = 0; first < runs.size();) {
        size_t last = first;
        std::map<std::string, size_t> counts;
        while (last < runs.size() && runs[last].title == runs[first].title)
            ++counts[runs[last++].sha256];
        std::string version;
        size_t most = 0;
        for (size_t i = first; i < last; ++i) {
            // Strictly more is needed to replace the choice, so of equal counts the file met first
            // stays: with two runs of B and two of A, and B's run on top, B is the version.
            if (counts[runs[i].sha256] > most) {
                most = counts[runs[i].sha256];
                version = runs[i].sha256;
            }
        }
        for (size_t i = first; i < last; ++i)
            runs[i].otherVersion = runs[i].sha256 != version;
        first = last;
    }
}

// Every row gets the same number of columns: the eight fixed ones, then seven for each objective
// up to the largest number any run has. The rows follow the order of runs, and the debrief column
// holds the folder as named, not a link relative to the CSV.
std::string classCsv(const std::vector<SummaryRun>& runs)
{
    size_t most = 0;
    for (const SummaryRun& run : runs)
        most = std::max(most, run.objectives.size());
    std::string out = "exercise,trainee,started,score,ended,version,sha256,debrief";
    for (size_t i = 1; i <= most; ++i) {
        const std::string n = std::to_string(i);
        out += ",objective" + n + ",met" + n + ",score" + n + ",iae" + n + ",max_deviation" + n + ",seconds_outside" +
               n + ",settled_at" + n;
    }
    out += "\n";
    for (const SummaryRun& run : runs) {
        out += csvField(run.title) + "," + csvField(run.trainee) + "," + csvField(run.started) + "," +
               optionalNumber(run.score) + "," + csvField(run.ended) + "," + (run.otherVersion ? "other" : "same") +
               "," + csvField(run.sha256) + "," + csvField((fs::path(run.folder) / "debrief.html").generic_string());
        for (const SummaryObjective& objective : run.objectives) {
            // These seven fields must stay in the order of the seven headings above. A value that
            // is none becomes an empty field, which sets it apart from 0.
            for (const std::string& field :
                 {csvField(objective.name), std::string(objective.met ? "true" : "false"),
                  shortestNumber(objective.score), shortestNumber(objective.iae),
                  optionalNumber(objective.maxDeviation), shortestNumber(objective.secondsOutside),
                  optionalNumber(objective.settledAt)})
                out.append(",").append(field);
        }
        // Seven commas make the seven empty fields of one objective the run lacks: with 1
        // objective where another run has 3, the row ends in 14 commas.
        for (size_t i = run.objectives.size(); i < most; ++i)
            out += ",,,,,,,";
        out += "\n";
    }
    return out;
}

// Writes one table for each stretch of runs with the same title, so runs must have gone through
// sortSummary; unsorted, one exercise would be split over several tables. into is used only to
// make the links.
std::string classHtml(const std::vector<SummaryRun>& runs, const std::string& into)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Class "
                      "summary</title>\n<style>"
                      "body{font-family:sans-serif;margin:1.5em auto;max-width:70em;color:#222;padding:0 1em}"
                      "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}table{border-collapse:collapse}"
                      "th,td{border:1px solid #ccc;padding:.25em .6em;text-align:left;vertical-align:top}"
                      "td.n{text-align:right;font-variant-numeric:tabular-nums}td.score{font-weight:bold;"
                      "font-size:1.15em}.met{color:#176b2c}.missed{color:#a52020}.other{background:#fff3d6}"
                      ".mark{color:#8a5a00;font-weight:bold}"
                      "</style>\n</head>\n<body>\n<h1>Class summary</h1>\n<p>" +
                      std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") +
                      ", by exercise, the best score first. A run marked <span class=\"mark\">other version</span> "
                      "ran from another version of the exercise's file (another SHA-256) than most of its "
                      "runs.</p>\n";
    for (size_t first = 0; first < runs.size();) {
        size_t last = first;
        while (last < runs.size() && runs[last].title == runs[first].title)
            ++last;
        const SummaryRun& head = runs[first];
        out += "<h2>" + htmlText(head.title) +
               "</h2>\n<table>\n<tr><th>#</th><th>Trainee</th><th>Started</th>"
               "<th>Score</th><th>Ended</th>";
        size_t most = 0;
        for (size_t i = first; i < last; ++i)
            most = std::max(most, runs[i].objectives.size());
        for (size_t o = 0; o < most; ++o) {
            // The headings take the objective names of the group's first run. Columns beyond its
            // objectives, which a run from another file may need, get an empty heading.
            const std::string name = o < head.objectives.size() ? head.objectives[o].name : std::string();
            out += "<th>" + htmlText(name) + "</th>";
        }
        out += "</tr>\n";
        for (size_t i = first; i < last; ++i) {
            const SummaryRun& run = runs[i];
            // The number in the first column is the place within this exercise and begins again at
            // 1 in each table.
            out += std::string("<tr") + (run.otherVersion ? " class=\"other\"" : "") + "><td class=\"n\">" +
                   std::to_string(i - first + 1) + "</td><td><a href=\"" + linkTo(run.folder, into) + "\">" +
                   (run.trainee.empty() ? std::string("<i>not named</i>") : htmlText(run.trainee)) + "</a>";
            // The first 12 digits are shown to tell the files apart; the CSV has the whole digest.
            if (run.otherVersion)
                out += " <span class=\"mark\">other version</span> <code>" + htmlText(run.sha256.substr(0, 12)) +
                       "&hellip;</code>";
            out += "</td><td>" + htmlText(run.started) + "</td><td class=\"n score\">" +
                   (run.score ? scoreText(*run.score) : std::string("&ndash;")) + "</td><td>" + htmlText(run.ended) +
                   "</td>";
            for (const SummaryObjective& objective : run.objectives) {
                out += std::string("<td class=\"") + (objective.met ? "met" : "missed") + "\">" +
                       (objective.met ? "met" : "not met") + " <b>" + scoreText(objective.score) +
                       "</b><br><small>IAE " + readableNumber(objective.iae) + ", " +
                       readableNumber(objective.secondsOutside) + " s outside" +
                       (objective.settledAt ? ", settled at " + fixedNumber(*objective.settledAt) + " s" : "") +
                       "</small></td>";
            }
            // Fills the row with empty cells up to the width of this table, not of the widest
            // table on the page.
            for (size_t o = run.objectives.size(); o < most; ++o)
                out += "<td></td>";
            out += "</tr>\n";
        }
        out += "</table>\n";
        first = last;
    }
    return out + "</body>\n</html>\n";
}

// Returns the number of runs read even when writing fails, so success shows in *error, which is
// emptied only after both files are written. Reasons are added to *problems without clearing what
// it held. With no readable folder the files are still written, with no rows.
size_t writeClassSummary(const std::vector<std::string>& folders, const std::string& into,
                         std::vector<std::string>* problems, std::string* error)
{
    std::vector<SummaryRun> runs;
    for (const std::string& folder : folders) {
        SummaryRun run;
        std::string problem;
        if (readSummaryRun(folder, &run, &problem))
            runs.push_back(std::move(run));
        else
            problems->push_back(problem);
    }
    sortSummary(runs);
    // The page is written first, and if that fails the CSV is not tried; if only the CSV fails,
    // the new page stays in place.
    if (!writeFileInFolder(into, classPageName, classHtml(runs, into), error) ||
        !writeFileInFolder(into, classCsvName, classCsv(runs), error))
        return runs.size();
    error->clear();
    return runs.size();
}
