// bind_keysyms.cpp: puts each named keysym that the X keyboard map lacks on a keycode of its own,
// for as long as the X server runs. bind_keysyms KEYSYM...
#include <X11/Xlib.h>

#include <cstdio>

// xdotool types a keysym missing from the map by binding it to a spare keycode just for that
// key, and unbinding it a few milliseconds later. A program that reads the key after that
// (a slow one, on a loaded machine) looks it up in the map as it is then and finds nothing.
// Bound here once before the keys are typed, they stay in the map, and xdotool uses them as
// they are.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bind_keysyms KEYSYM...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bind_keysyms: cannot open the display\n");
        return 1;
    }
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    const auto bound = [&](KeySym sym) {
        for (int i = 0; i < (last - first + 1) * perCode; ++i)
            if (map[i] == sym) return true;
        return false;
    };
    const auto spare = [&](int code) {
        for (int j = 0; j < perCode; ++j)
            if (map[(code - first) * perCode + j] != NoSymbol) return false;
        return true;
    };
    int status = 0, code = last;
    for (int a = 1; a < argc; ++a) {
        const KeySym sym = XStringToKeysym(argv[a]);
        if (sym == NoSymbol) {
            std::fprintf(stderr, "bind_keysyms: no keysym %s\n", argv[a]);
            status = 2;
            continue;
        }
        if (bound(sym)) continue;
        while (code >= first && !spare(code))
            --code;
        if (code < first) {
            std::fprintf(stderr, "bind_keysyms: no spare keycode for %s\n", argv[a]);
            status = 1;
            break;
        }
        KeySym syms[] = {sym};
        XChangeKeyboardMapping(display, code, 1, syms, 1);
        --code;
    }
    XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
