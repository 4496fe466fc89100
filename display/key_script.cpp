// key_script.cpp: the key script language of the headless runner and the tests.
// Plain characters, {{, named and extended keys in braces, {#N} codes, {Click X,Y} presses.
#include <cctype>

#include <panelkit/headless.h>

namespace display::headless {

namespace {

// The named keys of a script, one row each.
struct NamedKey {
    const char* name; // in lower case; a script's names are compared without case
    char code;        // the one character, or the scan code when extended
    bool extended;    // true: the key is code 0 then the scan code
};

// clang-format off
constexpr NamedKey kNamedKeys[] = {
    // name    code              extended
    {"tab",    kKeyTab,          false},
    {"enter",  kKeyEnter,        false},
    {"bksp",   kKeyBackspace,    false},
    {"esc",    kKeyEscape,       false},
    {"space",  kKeySpace,        false},
    {"up",     kScanUp,          true},
    {"down",   kScanDown,        true},
    {"left",   kScanLeft,        true},
    {"right",  kScanRight,       true},
    {"home",   kScanHome,        true},
    {"end",    kScanEnd,         true},
    {"pgup",   kScanPgUp,        true},
    {"pgdn",   kScanPgDn,        true},
    {"ins",    kScanIns,         true},
    {"del",    kScanDel,         true},
    {"f1",     kScanF1 + 0,      true},
    {"f2",     kScanF1 + 1,      true},
    {"f3",     kScanF1 + 2,      true},
    {"f4",     kScanF1 + 3,      true},
    {"f5",     kScanF1 + 4,      true},
    {"f6",     kScanF1 + 5,      true},
    {"f7",     kScanF1 + 6,      true},
    {"f8",     kScanF1 + 7,      true},
    {"f9",     kScanF1 + 8,      true},
    {"f10",    kScanF1 + 9,      true},
};
// clang-format on

// "click X,Y" (the name already in lower case): X and Y decimal, on the screen.
bool ParseClick(std::string_view inside, int& x, int& y) {
    // Takes one to three digits and nothing else, no sign or space. Three digits reach at most
    // 999, so out cannot overflow before the test against limit, which is itself refused: 639
    // passes for a width of 640, 640 does not.
    const auto number = [](std::string_view digits, int& out, int limit) {
        if (digits.empty() || digits.size() > 3) return false;
        out = 0;
        for (const char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            out = out * 10 + (c - '0');
        }
        return out < limit;
    };
    // The trailing space is part of the prefix, so "click10,20" and a bare "click" fail here,
    // although the caller sends both this way.
    constexpr std::string_view kName = "click ";
    if (inside.substr(0, kName.size()) != kName) return false;
    const std::string_view point = inside.substr(kName.size());
    const std::size_t comma = point.find(',');
    if (comma == std::string_view::npos) return false;
    // The split is at the first comma, so a second one lands in the Y text and fails the digit
    // test: "click 1,2,3" leaves "2,3".
    return number(point.substr(0, comma), x, kScreenWidth) &&
           number(point.substr(comma + 1), y, kScreenHeight);
}

// Leading zeros are fine, so "007" gives 7. The length test lets 256 to 999 through to the last
// line, which refuses them.
bool ParseCode(std::string_view digits, int& code) {
    if (digits.empty() || digits.size() > 3) return false;
    code = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        code = code * 10 + (c - '0');
    }
    return code <= 255;
}

} // namespace

bool ParseKeyScript(std::string_view script, std::vector<std::string>& keys, std::string& error) {
    // On failure keys still holds what was read before the bad spot, so the caller must look at
    // the result first.
    keys.clear();
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        // Line breaks between keys only lay out the script; a carriage return as a key needs
        // {#13}. Inside braces they are not skipped and spoil the name.
        if (c == '\r' || c == '\n') continue;
        // A '}' with no open brace before it is a plain character too.
        if (c != '{') {
            keys.emplace_back(1, c);
            continue;
        }
        // Counted from 1 over the whole script, skipped line breaks included.
        const std::string position = "position " + std::to_string(i + 1);
        // Must come before the search for '}': "{{tab}" means the five characters {, t, a, b and
        // }, not a key name.
        if (i + 1 < script.size() && script[i + 1] == '{') {
            keys.emplace_back("{");
            ++i;
            continue;
        }
        const size_t close = script.find('}', i + 1);
        if (close == std::string_view::npos) {
            error = "unclosed '{' at " + position;
            return false;
        }
        // For "{up}" at i = 0, close is 3 and inside takes the 2 characters from index 1.
        const std::string_view inside = script.substr(i + 1, close - i - 1);
        if (!inside.empty() && inside[0] == '#') {
            int code = 0;
            if (!ParseCode(inside.substr(1), code)) {
                error = "bad key code {" + std::string(inside) + "} at " + position +
                        " (expected {#0} to {#255})";
                return false;
            }
            // {#0} gives a string holding one zero character, not an empty one.
            keys.emplace_back(1, static_cast<char>(code));
        } else {
            // Lowered in a copy, so that the error messages can quote the name as the script
            // spells it.
            std::string name(inside);
            for (char& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Any name starting with "click" is settled here and never reaches the table, so a
            // table key with that prefix could not be found.
            if (name.rfind("click", 0) == 0) {
                int x = 0, y = 0;
                if (!ParseClick(name, x, y)) {
                    error = "bad click {" + std::string(inside) + "} at " + position +
                            " (expected {Click X,Y} with X 0 to 639 and Y 0 to 479)";
                    return false;
                }
                keys.push_back(ClickKey(x, y));
                // The continue skips the same step at the end of the loop, so it is done here.
                i = close;
                continue;
            }
            bool found = false;
            for (const NamedKey& named : kNamedKeys) {
                if (name == named.name) {
                    keys.push_back(named.extended ? ExtendedKey(named.code)
                                                  : std::string(1, named.code));
                    found = true;
                    break;
                }
            }
            // Empty braces end here as well, since no row has an empty name.
            if (!found) {
                error = "unknown key name {" + std::string(inside) + "} at " + position;
                return false;
            }
        }
        i = close;
    }
    return true;
}

} // namespace display::headless
