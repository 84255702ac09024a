#pragma once
// Writing the debrief's files into the folder named on the command line.

#include <string>
#include <string_view>

// Creates the folder if it does not exist (its parent must); fails when it
// cannot, or when the name is taken by something that is not a folder.
bool prepareFolder(const std::string& folder, std::string* error);

// Writes the bytes to folder/name. A new file or a regular file is written
// to a temporary of its own in the folder and renamed over it, so that a
// reader sees the old file or the whole new one; the temporary is created
// afresh and never followed if something already stands at its name.
// Anything else at the name (a link, a pipe, a device) is written in place.
// Every failure says what and why.
bool writeFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes, std::string* error);
