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

// Saves the bytes as folder/name by saveFile's rule (files/save.h). A
// failure says what and why: "cannot write "out/run.csv": No space left on
// device".
bool writeFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes, std::string* error);
