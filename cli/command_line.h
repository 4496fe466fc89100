// command_line.h: the command-line conventions every program keeps: --help and --version on
// standard output, a usage line on standard error and status 2 for anything else, -C DIR.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// ---- Exit statuses and the version ----------------------------------------------------------
constexpr int kStatusRun = -1;   // ReadOptions: go on and run the program
constexpr int kStatusOk = 0;     // after --help or --version
constexpr int kStatusFailed = 1; // -C to a directory that cannot be entered
constexpr int kStatusUsage = 2;  // unknown option, missing value, stray argument

std::string_view Version(); // the project's version number, "1.0.0"

// ---- A program's command line ---------------------------------------------------------------
struct ProgramText {
    std::string_view name;  // "addressbook"
    std::string_view usage; // the usage line(s), "usage: addressbook [-C DIR]\n"
    std::string_view help;  // the rest of --help: what it does, options, keys, files
    bool takesDirectory;    // accepts -C DIR
};

struct Options {
    std::vector<std::string> directories; // each -C DIR in order, each relative to the last
    std::vector<std::string> words;       // the first word that is no option and all after it
};

// Reads the options in front of the first other word (or up to "--"): --help and -h,
// --version, and -C DIR or -CDIR when the program takes it. Returns kStatusRun, or the
// status to exit with after printing the help, the version or a usage error.
int ReadOptions(int argc, const char* const* argv, const ProgramText& program, Options& options,
                std::ostream& out, std::ostream& err);

// "NAME: MESSAGE", then the usage line, on err; returns kStatusUsage.
int UsageError(const ProgramText& program, std::string_view message, std::ostream& err);

// The usual end of option reading for a program that takes no words: a stray word is a
// usage error. Returns kStatusRun or kStatusUsage.
int RefuseWords(const ProgramText& program, const Options& options, std::ostream& err);

// Changes into each -C directory in turn. On failure says which and why on err and returns
// false; the working directory is then left where the last good change put it.
bool EnterDirectories(const ProgramText& program, const Options& options, std::ostream& err);

// The working directory's absolute path (before EnterDirectories: where the command was
// started); false when it cannot be had (removed meanwhile, say).
bool CurrentDirectory(std::string& path);

} // namespace cli
