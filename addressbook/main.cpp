// main.cpp: addressbook in a window, after its command line: --help, --version, -C DIR, and
// the exchange subcommands, which run without a window.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <panelkit/display.h>
#include "addressbook.h"
#include "command_line.h"
#include "exchange/commands.h"
#include "program_icon.h"

namespace {

// The help body restates behaviour that lives in the screens, so the two must change together:
// "move by 11" is kPageRows of the contact list, and "File not found" is the text StartFailure
// compares against.
constexpr cli::ProgramText kProgram{
    "addressbook",
    "usage: addressbook [-C DIR]\n"
    "       addressbook [-C DIR] export|import|query|sync ... (each with its own --help)\n",
    "A personal address book in a window: a paged list of the contacts in abook.csv, the\n"
    "details of the selected one, forms to add and edit contacts, find and delete.\n"
    "\n"
    "Options:\n"
    "  -C DIR     work in DIR instead of the current directory\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Subcommands, which never open a window (each explains itself with --help):\n"
    "  export     the contacts as vCard 4.0, vCard 3.0 or CSV, or into a vdir\n"
    "  import     adds the contacts of vCard or CSV files, or of a vdir, to abook.csv\n"
    "  query      searches for a mail client: ADDRESS<Tab>NAME<Tab>EMPLOYER lines\n"
    "  sync       makes abook.csv and a vdir (khard, vdirsyncer) agree, both ways\n"
    "\n"
    "Keys: Tab or Enter moves to the next widget, Enter or Space presses a button,\n"
    "Backspace deletes the last character of a field. In the list, Space or Down selects\n"
    "the next contact, Up the previous one, PgDn and PgUp move by 11, Home and End go to\n"
    "the first and the last, Enter shows the details. Typing in the list finds a contact\n"
    "whose line holds the typed text (capitals and small letters alike), from the selected\n"
    "one on; F3 finds the next one, Backspace takes a character back, Escape ends the find.\n"
    "Del in the list deletes the selected contact after a question. Alt+Enter or F11:\n"
    "fullscreen. Closing the window ends the program; with an edit or a deletion not yet\n"
    "saved, or text typed in a form, it asks first.\n"
    "\n"
    "Files: abook.csv in the working directory, one contact per line. It must exist (an\n"
    "empty file is an empty address book); when it is missing the program says\n"
    "\"File not found\". Added contacts are written at once, edits and deletions on\n"
    "\"Save all Changes\".\n"
    "\n"
    "Exit status: 0 when left through \"Exit Program\" or the window's close box, 1 after\n"
    "an error, 2 for a wrong command line.\n",
    true};

} // namespace

// The order matters: options are read first, file words are tied to the starting directory, then
// the directory changes, and only then does the run split into a subcommand or the window.
int main(int argc, char** argv) {
    cli::Options options;
    const int status = cli::ReadOptions(argc, argv, kProgram, options, std::cout, std::cerr);
    // Any value but kStatusRun is already the exit status, so nothing below runs.
    if (status != cli::kStatusRun) return status;
    // Subcommands are the words after the options; they never open a window. -C moves only
    // abook.csv: the files they name are where the command was started.
    const bool exchange =
        !options.words.empty() && addressbook::IsExchangeCommand(options.words[0].c_str());
    // This has to happen before EnterDirectories, after which CurrentDirectory would no longer
    // give the starting place. Without -C the directory stays put and the words need no change.
    if (exchange && !options.directories.empty()) {
        std::string started;
        // When the current directory cannot be read, the words stay as typed.
        if (cli::CurrentDirectory(started))
            options.words = addressbook::WithPathsFrom(started, std::move(options.words));
    }
    if (!cli::EnterDirectories(kProgram, options, std::cerr)) return cli::kStatusFailed;
    if (exchange) {
        // The subcommand gets an argv of its own: the program name, then the words without the
        // options before them.
        std::vector<char*> args{argv[0]};
        // The loop takes references because args keeps pointers into the strings themselves;
        // options.words must stay unchanged until the command returns.
        for (std::string& word : options.words)
            args.push_back(word.data());
        args.push_back(nullptr);
        // The closing null is not counted: "import a.vcf" makes four entries and a count of 3.
        return addressbook::RunExchangeCommand(static_cast<int>(args.size()) - 1, args.data());
    }
    // Only a run for the window gets here, so a leftover word, such as a mistyped subcommand, ends
    // it before a window opens.
    if (cli::RefuseWords(kProgram, options, std::cerr) != cli::kStatusRun) return cli::kStatusUsage;
    display::SetWindowIcon(programicon::kPixels, programicon::kSize);
    // RunAddressBook is handed over, not called; it returns 0 from both of its ordinary exits,
    // while start-up failures go through display::FatalError.
    return display::RunProgram("addressbook", addressbook::RunAddressBook);
}
