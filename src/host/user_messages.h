// What the programs tell the user when something on the command line cannot be used, in one
// form for every program: "PROGRAM: FILE: reason" for a file, and for a bad argument what is wrong
// followed by the usage line.
// Owns: nothing. Called by the programs in tools/ and the host components that name file problems.
#pragma once

#include <string>

namespace host {

inline constexpr int EXIT_FAILED = 1;     // something named could not be read, played or written
inline constexpr int EXIT_BAD_USAGE = 2;  // the command line itself is wrong

// The reason an errno value stands for, as a person reads it ("No such file or directory",
// "is a directory").
std::string errno_text(int error_number);
// Why a song file cannot be read, found before the loader opens it (which says only "Error
// opening file" and would wait on a FIFO): "No such file or directory", "is a directory", "is not
// a regular file", "Permission denied". Empty when it is a regular file that opens for reading.
// An "ARCHIVE:NAME" that no file has as its whole name is judged by its archive.
std::string song_file_problem(const std::string& path);
// "PROGRAM: FILE: reason" on standard error.
void print_file_error(const char* program, const std::string& file, const std::string& reason);
// "PROGRAM: problem" and then the usage text on standard error; EXIT_BAD_USAGE, for main to return.
int print_usage_error(const char* program, const std::string& problem, const char* usage);

}  // namespace host
