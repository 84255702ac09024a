#pragma once
// The class summary: many runs' debriefs side by side, one row a run, for an
// instructor who grades a class. It reads nothing but each folder's
// debrief.json, so that a summary can be made wherever the folders are sent.
//
// Rows are grouped by exercise (its title), and within an exercise sorted by
// score, the best first (runs without a score last, then by trainee and
// start). Within an exercise the file most of its runs ran from (by its
// SHA-256; of equal counts, the first in that order) is the exercise's
// version; a run of any other is marked "other version".

#include <optional>
#include <string>
#include <vector>

struct SummaryObjective {
    std::string name;  // Latin-1, as every text below
    bool met = false;
    double score = 0.0;
    double iae = 0.0;
    std::optional<double> maxDeviation;
    double secondsOutside = 0.0;
    std::optional<double> settledAt;
};

struct SummaryRun {
    std::string folder;  // as named
    std::string title;
    std::string trainee;  // empty when the run named none
    std::string started;  // ISO 8601, or empty
    std::string ended;    // "end", "closed", "stopped early at T"
    std::optional<double> score;
    std::string sha256;
    std::string exerciseFile;
    std::vector<SummaryObjective> objectives;
    bool otherVersion = false;  // set by sortSummary
};

// Reads folder/debrief.json; false with a one-line reason ("out: holds no
// debrief.json", "out/debrief.json: not a debrief: ...").
bool readSummaryRun(const std::string& folder, SummaryRun* run, std::string* problem);

// Sorts the runs as the summary shows them and marks the other versions.
void sortSummary(std::vector<SummaryRun>& runs);

// class.html, with links to each run's debrief.html relative to the folder
// the page is written into, and class.csv, one row a run.
std::string classHtml(const std::vector<SummaryRun>& runs, const std::string& into);
std::string classCsv(const std::vector<SummaryRun>& runs);

inline constexpr char classPageName[] = "class.html";
inline constexpr char classCsvName[] = "class.csv";

// Reads every folder, and writes class.html and class.csv into the folder
// into. Each folder that cannot be read is left out with its reason in
// *problems; *error says why the files could not be written. The runs
// the summary holds.
size_t writeClassSummary(const std::vector<std::string>& folders, const std::string& into,
                         std::vector<std::string>* problems, std::string* error);
