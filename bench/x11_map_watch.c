/* Starts a program and prints the milliseconds from its start until a window with the given
 * name is mapped on the X display.  Usage: x11_map_watch NAME PROGRAM [ARGS...] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern char **environ;

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int has_name(Display *d, Window w, const char *name) {
    char *title = NULL;
    if (XFetchName(d, w, &title) && title) {
        int same = strcmp(title, name) == 0;
        XFree(title);
        return same;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d)
        return 3;
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    pid_t pid;
    /* The program's output goes nowhere, so that it never holds our caller's pipe open. */
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = now_ms();
    if (posix_spawnp(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0)
        return 4;
    for (;;) {
        if (now_ms() - start > 30000) {
            printf("timeout\n");
            return 5;
        }
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == CreateNotify)
                XSelectInput(d, ev.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask);
            if (ev.type == MapNotify && has_name(d, ev.xmap.window, argv[1])) {
                printf("%d %.1f\n", (int)pid, now_ms() - start);
                fflush(stdout);
                return 0;
            }
        }
        struct timespec pause = {0, 200000};
        nanosleep(&pause, NULL);
    }
}
