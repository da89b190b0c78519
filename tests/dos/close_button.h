/* The window's close button as a window manager presses it, for the tests
 * that end the program that way under a virtual X server. */
#ifndef MERO_TESTS_DOS_CLOSE_BUTTON_H
#define MERO_TESTS_DOS_CLOSE_BUTTON_H

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xvfb {

/* Asks the window named "mero" to close: the WM_DELETE_WINDOW message of
 * the window protocols.  False when there is no display or no such
 * window. */
inline bool press_close_button(void)
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window target = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && target == 0; i++) {
            char *name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == "mero")
                    target = children[i];
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    if (target != 0) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return target != 0;
}

} // namespace xvfb

#endif
