// command_line.cpp: reading the programs' conventional options and the -C directory change.
// Nothing here opens a window: a program reads its options before its display starts.
#include "command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace cli {

// Turns argv into directories and words, and reports misuse in one format. ReadOptions fills
// Options and returns kStatusRun or a status to exit with; RefuseWords and EnterDirectories then
// act on the filled Options. Output goes to the streams passed in, and nothing here ends the
// process itself.
std::string_view Version() {
    return PANELKIT_VERSION;
}

int UsageError(const ProgramText& program, std::string_view message, std::ostream& err) {
    // The usage text brings its own line end, so none is added before the hint.
    err << program.name << ": " << message << "\n"
        << program.usage << "Try '" << program.name << " --help' for more.\n";
    return kStatusUsage;
}

int ReadOptions(int argc, const char* const* argv, const ProgramText& program, Options& options,
                std::ostream& out, std::ostream& err) {
    // Clears what an earlier call may have left, as the lists are only appended to below.
    options = Options{};
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break; // the first word ("-" alone is one too)
        if (arg == "--help" || arg == "-h") {
            out << program.usage << program.help;
            return kStatusOk;
        }
        if (arg == "--version") {
            out << program.name << " " << Version() << "\n";
            return kStatusOk;
        }
        // Without takesDirectory, -C falls through to the unknown option error.
        if (program.takesDirectory && arg.substr(0, 2) == "-C") {
            if (arg.size() > 2) {
                options.directories.emplace_back(arg.substr(2));
            } else if (i + 1 < argc) {
                // Takes the next argument whatever it looks like, so "-C --help" names a directory
                // called "--help".
                options.directories.emplace_back(argv[++i]);
            } else {
                return UsageError(program, "option -C needs a directory", err);
            }
            // Only the separate form can get here empty, as in -C "".
            if (options.directories.back().empty())
                return UsageError(program, "option -C needs a directory", err);
            continue;
        }
        return UsageError(program, "unknown option '" + std::string(arg) + "'", err);
    }
    // Options are no longer recognised here: "-C a find -h" gives directory "a" and words "find"
    // and "-h".
    for (; i < argc; ++i)
        options.words.emplace_back(argv[i]);
    return kStatusRun;
}

int RefuseWords(const ProgramText& program, const Options& options, std::ostream& err) {
    if (options.words.empty()) return kStatusRun;
    return UsageError(program, "unexpected argument '" + options.words.front() + "'", err);
}

bool EnterDirectories(const ProgramText& program, const Options& options, std::ostream& err) {
    for (const std::string& dir : options.directories) {
        if (chdir(dir.c_str()) != 0) {
            // Saved first, because writing to the stream may change errno.
            const int error = errno;
            err << program.name << ": cannot work in " << dir << ": " << std::strerror(error)
                << "\n";
            return false;
        }
    }
    return true;
}

bool CurrentDirectory(std::string& path) {
    // With a null buffer the C library allocates one of the needed size, which the caller must
    // free.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return false;
    path = cwd;
    std::free(cwd);
    return true;
}

} // namespace cli
