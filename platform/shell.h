// Starting other programs through the shell.
#pragma once

#include <string>

namespace zucid {

unsigned long CurrentProcessId();

// Starts `file` with `arguments` (one text, passed as it stands) elevated
// ("runas"), in a normal window. False when it could not be started.
bool ShellRunAs(const std::string& file, const std::string& arguments);

// Starts the program `file` with the parameter text `parameters` (passed as
// it stands; none when empty) in a normal window, in its own folder ("open").
// False when it could not be started.
bool ShellStartProgram(const std::string& file, const std::string& parameters);

// Opens a document or web address with its default program ("open").
bool ShellOpen(const std::string& target);

}  // namespace zucid
