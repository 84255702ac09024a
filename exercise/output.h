#pragma once
// Writing the debrief's files into the folder named on the command line.

#include <string>
#include <string_view>

// Creates the folder if it does not exist (its parent must); fails when it
// cannot, or when the name is taken by something that is not a folder.
bool prepareFolder(const std::string& folder, std::string* error);

// The same, and makes sure a file can be made in it, by making one and
// removing it again: for a check before a run, so that an exercise does
// not run for nothing into a folder that takes no debrief.
bool prepareWritableFolder(const std::string& folder, std::string* error);

// Claims the folder for the run of this process, to its end: another run
// of ours that claims it meanwhile is refused, "another run is writing its
// debrief into "out"" (on Windows no claim is made). Then what a run of
// ours that was killed left there is removed: the temporaries of
// files/save.h and the probes of prepareWritableFolder.
bool claimFolder(const std::string& folder, std::string* error);

// Why a name in the folder cannot take one of the debrief's files, or
// nothing when it is a regular file (also at the end of links) or a new
// name: "cannot write "out/debrief.json": it is a named pipe".
bool nameTakesAFile(const std::string& folder, const std::string& name, std::string* error);

// Where a debrief that could not go where it was asked goes instead, in
// the order tried: beside the folder, as its name and "-" and six more
// characters, and in the user's temporary folder, as "kelvaro-debrief-" and
// six more.
enum class FallbackPlace { beside, temporary };

// Makes a new folder there, open to its owner only, as the debrief is about
// a trainee; false with the reason.
bool makeFallbackFolder(const std::string& asked, FallbackPlace where, std::string* made, std::string* error);

// Saves the bytes as folder/name by saveFile's rule (files/save.h). A
// failure says what and why: "cannot write "out/run.csv": No space left on
// device".
bool writeFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes, std::string* error);
