// panelkit_replay.cpp: runs one of the programs headless in the current directory with a key
// script, and reports the screen, the console lines and the events.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "display.h"
#include "headless.h"
#include "replay_programs.h" // generated: the program list's headers and entry points

#ifdef PANELKIT_REPLAY_SAMPLE_PROGRAM
// The test suite's copy of the tool (panelkit-replay-test) also runs a tiny program.
namespace replaysample {
// Only the address is taken, for kSample below, so the signature has to fit the entry member of
// Program.
int RunSample();
}
#endif

namespace {

// Also returned for a program with no entry in this build, and in place of the program's own
// status when a requested output could not be written.
constexpr int kStatusUsage = 2;

// PANELKIT_REPLAY_PROGRAM_NAMES has to expand to a string literal, since it is joined to its
// neighbours at compile time.
constexpr const char* kUsage =
    "usage: panelkit-replay [--keys SCRIPT | --keys-file FILE] [--screenshot OUT.png]\n"
    "                       [--console OUT.txt] [--events OUT.txt] PROGRAM\n"
    "PROGRAM: " PANELKIT_REPLAY_PROGRAM_NAMES "\n";

constexpr const char* kHelp =
    "Runs PROGRAM headless (no window, no display needed) in the current directory, feeding\n"
    "it the keys of a script, and reports the screen, the console lines and the events.\n"
    "\n"
    "Options:\n"
    "  --keys SCRIPT        the keys to type (default: none)\n"
    "  --keys-file FILE     the keys to type, read from FILE\n"
    "  --screenshot OUT.png the screen when the run stopped, as an indexed PNG\n"
    "  --console OUT.txt    every line the program printed\n"
    "  --events OUT.txt     one line per event (\"beep\")\n"
    "  --help, --version    this help, the version\n"
    "\n"
    "Key script: each character is the key with its code, line ends ignored, {{ is {;\n"
    "named keys in braces, any case: {Tab} {Enter} {Bksp} {Esc} {Space} {Up} {Down} {Left}\n"
    "{Right} {Home} {End} {PgUp} {PgDn} {Ins} {Del} {F1}..{F10}; {#N} the key of code N;\n"
    "{Click X,Y} a press of the primary button at framebuffer pixel X (0-639), Y (0-479).\n"
    "\n"
    "Exit status: the program's own (0, or 1 after an error), 3 when the script was used up\n"
    "while the program waited for a key, 2 for a wrong command line or script.\n";

using replayprograms::Program;

#ifdef PANELKIT_REPLAY_SAMPLE_PROGRAM
const Program kSample = {"sample", replaysample::RunSample};
#endif

// Matches the exact name, case included, and returns a pointer into a static table, so the caller
// owns nothing; nullptr means no such name.
const Program* FindProgram(const std::string& name) {
    for (const Program& p : replayprograms::kPrograms)
        if (name == p.name) return &p;
#ifdef PANELKIT_REPLAY_SAMPLE_PROGRAM
    if (name == kSample.name) return &kSample;
#endif
    return nullptr;
}

// Hands back the status so that main can report and leave in a single return statement.
int UsageError(const std::string& message) {
    std::cerr << "panelkit-replay: " << message << "\n" << kUsage;
    return kStatusUsage;
}

// Leaves out untouched when the file cannot be opened. An empty file counts as read and gives an
// empty script.
bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// An empty list still creates or truncates the file, so an old report does not survive a run that
// had nothing to say.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
    // Output is buffered, so a full disk may show only at the flush; testing the stream before it
    // could report success too early. A failed open ends up in the same test, because writes to a
    // failed stream do nothing.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    std::string script, screenshot, console, events, programName;
    bool haveKeys = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next
        // argument is taken whatever it looks like: --keys --console makes the script "--console",
        // which lets a script begin with a dash.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--keys" || arg == "--keys-file") {
            // A flag rather than a test for an empty script, so that --keys "" counts as given and
            // a second key option is still refused.
            if (haveKeys) return UsageError("give --keys or --keys-file once");
            std::string v;
            if (!value(v)) return UsageError(arg + " needs a value");
            if (arg == "--keys") {
                script = v;
            } else if (!ReadWholeFile(v, script)) {
                return UsageError("cannot read key file " + v);
            }
            haveKeys = true;
        } else if (arg == "--screenshot") {
            if (!value(screenshot)) return UsageError("--screenshot needs a file name");
        } else if (arg == "--console") {
            if (!value(console)) return UsageError("--console needs a file name");
        } else if (arg == "--events") {
            if (!value(events)) return UsageError("--events needs a file name");
        } else if (arg == "--help" || arg == "-h") {
            // Acts as soon as it is reached: an error in an earlier argument wins, and later
            // arguments are not looked at.
            std::cout << kUsage << kHelp;
            return 0;
        } else if (arg == "--version") {
            std::cout << "panelkit-replay " << cli::Version() << "\n";
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else if (programName.empty()) {
            programName = arg;
        } else {
            return UsageError("one program only");
        }
    }
    if (programName.empty()) return UsageError("no program named");

    const Program* program = FindProgram(programName);
    if (!program) return UsageError("unknown program " + programName);
    // A listed program may have a null entry; it gets its own message, apart from an unknown name,
    // and must not reach RunProgram.
    if (!program->entry) {
        std::cerr << "panelkit-replay: " << programName << " is not built into this copy\n";
        return kStatusUsage;
    }

    std::vector<std::string> keys;
    std::string error;
    // Parsed before the run, so a malformed script starts no program and writes no report.
    if (!display::headless::ParseKeyScript(script, keys, error))
        return UsageError("malformed key script: " + error);

    display::headless::Reset();
    // The whole script is queued up front, because main gets no control again until RunProgram
    // returns.
    display::headless::QueueKeys(keys);
    const int status = display::RunProgram(program->name, program->entry);

    // Each report is tried even if an earlier one failed, so one bad path does not cost the
    // others. They read the headless state the run left behind, so no Reset may come before them.
    bool written = true;
    if (!screenshot.empty() && !display::headless::WriteScreenshot(screenshot, error)) {
        std::cerr << "panelkit-replay: " << error << "\n";
        written = false;
    }
    if (!console.empty() && !WriteLines(console, display::headless::ConsoleLines())) {
        std::cerr << "panelkit-replay: cannot write " << console << "\n";
        written = false;
    }
    if (!events.empty() && !WriteLines(events, display::headless::Events())) {
        std::cerr << "panelkit-replay: cannot write " << events << "\n";
        written = false;
    }
    // With all reports written, a status of 3 passes through as 3; with one of them unwritable,
    // the same run ends with 2.
    return written ? status : kStatusUsage;
}
