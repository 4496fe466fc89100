// replay_tests.cpp: panelkit-replay run as a process: usage errors, malformed scripts and
// unknown programs (status 2), run and stop statuses, --screenshot, --console, --events.
// Sections: running the tool, usage errors, run and stop statuses, --console and --events,
// --screenshot.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "run_headless.h"
#include "scratch.h"

namespace replaysample {
int RunSample();
}

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;

const std::string kTool = PANELKIT_REPLAY;          // as users get it
const std::string kTestTool = PANELKIT_REPLAY_TEST; // with the sample program
const std::string kPrompt = "Hit any key to return to system";

struct Outcome {
    int status = -1;
    std::string out, err;
};

// A fresh working directory per test, removed afterwards.
class Replay : public ::testing::Test {
  protected:
    // Runs tool with args in the working directory; standard output and error kept.
    Outcome Start(const std::string& tool, const std::vector<std::string>& args) {
        const fs::path outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(tool.c_str()));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        Outcome run;
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        run.out = ReadFileBytes(outPath);
        run.err = ReadFileBytes(errPath);
        return run;
    }
    Outcome Sample(std::vector<std::string> args) {
        args.push_back("sample");
        return Start(kTestTool, args);
    }

    testsupport::ScratchDirectory scratch_{"replay"};
    const fs::path dir = scratch_.Path();
};

std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += " '" + a + "'";
    return s;
}

// ---- Usage errors, malformed scripts, unknown programs: status 2 ---------------------------
TEST_F(Replay, UsageErrorsGiveStatus2AndTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--keys"},
        {"--keys", "q"},
        {"--keys", "a", "--keys", "b", "sample"},
        {"--keys", "a", "--keys-file", "keys.txt", "sample"},
        {"--keys-file", "no-such-file.txt", "sample"},
        {"--frobnicate", "sample"},
        {"sample", "sample"},
        {"sample", "--screenshot"},
        {"--console", "sample", "--events"},
    };
    for (const auto& args : cases) {
        for (const std::string& tool : {kTool, kTestTool}) {
            const Outcome run = Start(tool, args);
            EXPECT_EQ(run.status, 2) << Joined(args);
            EXPECT_EQ(run.err.rfind("panelkit-replay: ", 0), 0u) << Joined(args) << ": " << run.err;
            EXPECT_NE(run.err.find("usage: panelkit-replay"), std::string::npos) << Joined(args);
        }
    }
}

TEST_F(Replay, UnknownProgramGivesStatus2) {
    for (const std::string name : {"nosuch", "AddressBook", "addressbook2"}) {
        const Outcome run = Start(kTool, {name});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find("unknown program " + name), std::string::npos) << run.err;
    }
    // The test program is not in the users' copy of the tool.
    const Outcome run = Start(kTool, {"--keys", "q", "sample"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unknown program sample"), std::string::npos) << run.err;
}

TEST_F(Replay, ProgramNotBuiltIntoThisCopyGivesStatus2) {
    // The test copy links none of the real programs.
    for (const char* name : {"addressbook", "appletpage", "widgetdemo"}) {
        const Outcome run = Start(kTestTool, {"--keys", "{Esc}", name});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find(std::string(name) + " is not built"), std::string::npos) << run.err;
    }
}

TEST_F(Replay, MalformedScriptGivesStatus2WithThePosition) {
    struct Case {
        const char* script;
        const char* position;
    };
    const Case cases[] = {
        // script       named in the message
        {"{#256}", "position 1"}, {"ab{Foo}q", "position 3"},       {"abc{", "position 4"},
        {"{{{Tab", "position 3"}, {"x{Click 640,1}", "position 2"}, {"{Click 3}", "position 1"},
    };
    for (const Case& c : cases) {
        const Outcome run = Sample({"--keys", c.script});
        EXPECT_EQ(run.status, 2) << c.script;
        EXPECT_NE(run.err.find("malformed key script"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.position), std::string::npos) << c.script << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << "the program must not have run: " << run.out;
    }
    std::ofstream(dir / "bad.keys") << "q{Nope}";
    const Outcome run = Sample({"--keys-file", "bad.keys"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("position 2"), std::string::npos) << run.err;
}

// ---- Run and stop statuses ------------------------------------------------------------------
TEST_F(Replay, StatusIsHowTheRunStopped) {
    struct Case {
        const char* keys;
        int status;
    };
    // clang-format off
    const Case cases[] = {
        // keys   status
        {"q", 0},     // the program ends by itself
        {"abq", 0},
        {"", 3},      // script used up while the program waits for a key
        {"ab", 3},
        {"f", 3},     // used up at the fatal error's prompt
        {"fx", 1},    // a key at the prompt: the fatal error's status
        {"f{Up}", 1}, // an extended key counts as one key
        {"qzzz", 0},  // keys left over do not matter
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Sample({"--keys", c.keys}).status, c.status) << "keys \"" << c.keys << "\"";
    }
    EXPECT_EQ(Sample({}).status, 3) << "no --keys at all: an empty script";
}

TEST_F(Replay, RunsInTheCurrentDirectory) {
    EXPECT_EQ(Sample({"--keys", "wq"}).status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "sample_output.txt"), "written\n");
}

TEST_F(Replay, KeysFileIgnoresLineEnds) {
    std::ofstream(dir / "keys.txt", std::ios::binary) << "a\r\n{Up}\r\n{#0}\nq\r\n";
    const Outcome run = Sample({"--keys-file", "keys.txt", "--console", "console.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "console.txt"), "sample\tready\nkey 97\nkey 0 72\nkey 0\n");
}

// ---- --console and --events -------------------------------------------------------------------
TEST_F(Replay, ConsoleHasEveryPrintAtAndFatalErrorLine) {
    const Outcome run = Sample({"--keys", "a{Tab}{#130}fz", "--console", "console.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(dir / "console.txt"),
              "sample\tready\nkey 97\nkey 9\nkey 130\nDisk full\n" + kPrompt + "\n");
    // The fatal error's lines go to standard error too; PrintAt's to standard output.
    EXPECT_EQ(run.err, "Disk full\n" + kPrompt + "\n");
    EXPECT_EQ(run.out, "sample\tready\nkey 97\nkey 9\nkey 130\n");
}

TEST_F(Replay, EventsHaveABeepLinePerBeep) {
    EXPECT_EQ(Sample({"--keys", "bxbbq", "--events", "events.txt"}).status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "events.txt"), "beep\nbeep\nbeep\n");
    EXPECT_EQ(Sample({"--keys", "q", "--events", "none.txt"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "none.txt"));
    EXPECT_EQ(ReadFileBytes(dir / "none.txt"), "");
    // Written when the script runs out, too.
    EXPECT_EQ(Sample({"--keys", "b", "--events", "cut.txt"}).status, 3);
    EXPECT_EQ(ReadFileBytes(dir / "cut.txt"), "beep\n");
}

// ---- --screenshot -------------------------------------------------------------------------------
// Reads the colour type and palette size with libpng.
void PngKind(const std::string& path, int& colourType, int& paletteSize) {
    colourType = paletteSize = -1;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        colourType = png_get_color_type(png, info);
        png_colorp palette = nullptr;
        if (png_get_PLTE(png, info, &palette, &paletteSize) == 0) paletteSize = 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

// The sample's framebuffer when run in this process with the same keys.
std::vector<std::uint8_t> FramebufferAfter(const std::string& keys) {
    ::testing::internal::CaptureStderr(); // the fatal error's lines
    testsupport::RunHeadless(replaysample::RunSample, keys);
    ::testing::internal::GetCapturedStderr();
    return display::headless::Framebuffer();
}

TEST_F(Replay, ScreenshotIsTheIndexedScreenAsTheRunStopped) {
    struct Case {
        const char* keys;
        int status;
    };
    const Case cases[] = {
        // keys   status
        {"q", 0},  // the program's own end: its text screen is not in the picture
        {"ab", 3}, // stopped waiting for a key
        {"cq", 0}, // cleared by the program itself: in the picture
        {"fx", 1}, // the fatal error's lines are in it
    };
    for (const Case& c : cases) {
        const Outcome run = Sample({"--keys", c.keys, "--screenshot", "shot.png"});
        EXPECT_EQ(run.status, c.status) << c.keys;
        int colourType = 0, paletteSize = 0;
        PngKind((dir / "shot.png").string(), colourType, paletteSize);
        EXPECT_EQ(colourType, 3) << c.keys;
        EXPECT_EQ(paletteSize, 16) << c.keys;
        std::vector<std::uint8_t> pixels;
        int width = 0, height = 0;
        std::string error;
        ASSERT_TRUE(
            display::headless::ReadPng((dir / "shot.png").string(), pixels, width, height, error))
            << error;
        ASSERT_EQ(width, 640);
        ASSERT_EQ(height, 480);
        EXPECT_TRUE(pixels == FramebufferAfter(c.keys)) << c.keys;
        if (std::string(c.keys) == "cq") {
            EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 640 * 480);
        } else {
            EXPECT_EQ(pixels[100 * 640 + 20], 4) << c.keys; // the red block
            EXPECT_EQ(pixels[109 * 640 + 59], 4) << c.keys;
            EXPECT_EQ(pixels[109 * 640 + 60], 0) << c.keys;
            EXPECT_EQ(pixels[0], 15) << c.keys; // the diagonal
        }
        fs::remove(dir / "shot.png");
    }
}

TEST_F(Replay, UnwritableOutputGivesStatus2) {
    for (const char* option : {"--screenshot", "--console", "--events"}) {
        const Outcome run = Sample({"--keys", "q", option, "no-such-dir/out.txt"});
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_NE(run.err.find("panelkit-replay: "), std::string::npos) << option << run.err;
    }
}

} // namespace
