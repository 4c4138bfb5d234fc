// Helpers of the tests that run on a real X server (Xvfb, no window
// manager): the server itself, windows found by title, keys sent the way a
// window manager or a tool like xdotool sends them, and pixels read back.
// Include after gtest: Xlib's macros (None, Bool ...) would break its
// templates.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/wait_until.h"

// An X server of our own, its screen `screen` (WxHxDEPTH); its display
// number comes back through -displayfd. Empty when Xvfb cannot be started
// here. -noreset: without it the server regenerates whenever its last
// client leaves, and a program that connects in that moment is turned away.
inline std::string qp_start_xvfb(pid_t* pid, const char* screen = "1024x768x24") {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t parent = getpid();
  *pid = fork();
  if (*pid == 0) {
    qp_end_with_parent(parent);
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    char fd[16];
    snprintf(fd, sizeof fd, "%d", fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp",
           "-noreset", (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  if (*pid > 0) {
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  }
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// Ends the server started above; *pid becomes -1.
inline void qp_stop_xvfb(pid_t* pid) { qp_end_server(pid, 10); }

// Another client's window can go away between the listing of the tree and
// the reading of its properties; Xlib's default handler would end the
// process for the BadWindow that follows. Around a search such errors are
// ignored: the window just does not count. They are counted, so that a
// request that must reach a window can tell that it did not.
inline int qp_x_error_count;
inline int qp_ignore_x_error(Display*, XErrorEvent*) {
  qp_x_error_count++;
  return 0;
}

struct qp_x_errors_ignored {
  Display* x;
  XErrorHandler old;
  explicit qp_x_errors_ignored(Display* d) : x(d), old(XSetErrorHandler(qp_ignore_x_error)) {}
  ~qp_x_errors_ignored() {
    XSync(x, False);
    XSetErrorHandler(old);
  }
};

// A title as 8-bit text, equal to `title` (a trailing NUL allowed: SDL
// stores a message box's _NET_WM_NAME with its terminator).
inline bool qp_title_is(const unsigned char* v, unsigned long n, const char* title) {
  size_t len = strlen(title);
  if (!v) return false;
  if (n == len + 1 && v[len] == 0) n = len;
  return n == len && !memcmp(v, title, len);
}

// WM_NAME in whatever 8-bit encoding it was stored (SDL's box stores
// UTF-8), or _NET_WM_NAME.
inline bool qp_has_title(Display* x, Window w, const char* title) {
  bool same = false;
  XTextProperty name = {};
  if (XGetWMName(x, w, &name) && name.format == 8) same = qp_title_is(name.value, name.nitems, title);
  if (name.value) XFree(name.value);
  if (same) return true;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* v = nullptr;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &n, &after, &v) == Success &&
      format == 8)
    same = qp_title_is(v, n, title);
  if (v) XFree(v);
  return same;
}

// Which windows of a title count: any, or only those that are (a dialog
// such as a message box) or are not (a main window) transient for another
// window.
enum qp_window_kind { QP_ANY_WINDOW, QP_MAIN_WINDOW, QP_DIALOG_WINDOW };

inline bool qp_window_fits(Display* x, Window w, const char* title, qp_window_kind kind) {
  XWindowAttributes a;
  if (!qp_has_title(x, w, title) || !XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return false;
  if (kind == QP_ANY_WINDOW) return true;
  // SDL makes its main window transient for the root window.
  Window owner = 0;
  bool transient = XGetTransientForHint(x, w, &owner) && owner && owner != DefaultRootWindow(x);
  return transient == (kind == QP_DIALOG_WINDOW);
}

// A viewable window by its title anywhere in the tree below `w`, whatever
// the stacking (a window manager would have put it into a frame of its
// own); 0 while there is none.
inline Window qp_find_below(Display* x, Window w, const char* title, qp_window_kind kind) {
  Window root_ret, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(x, w, &root_ret, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; i++)
    found = qp_window_fits(x, kids[i], title, kind) ? kids[i] : qp_find_below(x, kids[i], title, kind);
  if (kids) XFree(kids);
  return found;
}

inline Window qp_find_window(Display* x, const char* title, qp_window_kind kind = QP_ANY_WINDOW) {
  qp_x_errors_ignored quiet(x);
  return qp_find_below(x, DefaultRootWindow(x), title, kind);
}

inline Window qp_wait_window(Display* x, const char* title, std::chrono::seconds bound,
                             qp_window_kind kind = QP_ANY_WINDOW) {
  Window w = 0;
  qp_wait_until(bound, [&] { return (w = qp_find_window(x, title, kind)) != 0; });
  return w;
}

inline Window qp_focus_of(Display* x) {
  Window f = 0;
  int revert;
  XGetInputFocus(x, &f, &revert);
  return f;
}

// Press and release, or only one of them (a modifier held over other keys).
enum qp_key_action { QP_TAP, QP_PRESS, QP_RELEASE };

// False when the window was gone and the key went nowhere.
inline bool qp_send_key(Display* x, Window w, KeySym sym, qp_key_action act = QP_TAP) {
  int errors = qp_x_error_count;
  qp_x_errors_ignored quiet(x);
  for (int type : {KeyPress, KeyRelease}) {
    if ((type == KeyPress && act == QP_RELEASE) || (type == KeyRelease && act == QP_PRESS)) continue;
    XEvent e = {};
    e.xkey.type = type;
    e.xkey.display = x;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(x);
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(x, sym);
    XSendEvent(x, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XSync(x, False);
  return qp_x_error_count == errors;
}

// The window gets the keyboard, as a click or a window manager gives it.
inline void qp_give_focus(Display* x, Window w) {
  qp_x_errors_ignored quiet(x);
  XSetInputFocus(x, w, RevertToParent, CurrentTime);
}

// The pixels of a rectangle of a window as 0xRRGGBB, empty when it cannot
// be read.
inline std::vector<uint32_t> qp_window_pixels(Display* x, Window w, int x0, int y0, int width, int height) {
  std::vector<uint32_t> out;
  qp_x_errors_ignored quiet(x);
  XImage* im = XGetImage(x, w, x0, y0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!im) return out;
  for (int y = 0; y < height; y++)
    for (int i = 0; i < width; i++) out.push_back((uint32_t)XGetPixel(im, i, y) & 0xFFFFFF);
  XDestroyImage(im);
  return out;
}

// Ends a child process of the test (a signal, then its end waited for);
// *pid becomes -1. Nothing for a pid that is not one.
inline void qp_end_process(pid_t* pid, int sig) {
  if (*pid <= 0) return;
  kill(*pid, sig);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// In the child of a fork: runs a tool of the X display (setxkbmap, xdotool,
// xclip) with DISPLAY set, its complaints (stderr) discarded: its exit code
// says what the test needs.
[[noreturn]] inline void qp_x_tool_exec(const std::string& display, const std::vector<std::string>& args) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  setenv("DISPLAY", display.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back((char*)a.c_str());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// A tool run to its end, its standard output read into *out when given.
// Its exit code; -1 when it could not run or did not end within bound_ms
// (it is then ended).
inline int qp_x_tool(const std::string& display, const std::vector<std::string>& args, std::string* out = nullptr,
                     int bound_ms = 60000) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    qp_end_with_parent(parent);
    close(fds[0]);
    dup2(fds[1], 1);
    qp_x_tool_exec(display, args);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  pollfd p = {fds[0], POLLIN, 0};
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  bool ended = qp_wait_until(left, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    qp_end_process(&pid, SIGKILL);
    return -1;
  }
  if (out) *out = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same tool left running (xclip offering the clipboard in the
// foreground, its output discarded): its pid, which the caller ends.
inline pid_t qp_x_tool_start(const std::string& display, const std::vector<std::string>& args) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    qp_end_with_parent(parent);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    qp_x_tool_exec(display, args);
  }
  return pid;
}

// ---- a window manager ---------------------------------------------------------
// openbox on the display, its own settings, its output discarded; returns
// once it manages the screen (it names itself on the root window), or -1
// when it cannot be started here. The caller ends it (qp_end_server).
inline pid_t qp_start_window_manager(Display* x, const std::string& display, std::chrono::seconds bound) {
  pid_t pid = qp_x_tool_start(display, {"openbox", "--sm-disable"});
  if (pid < 0) return -1;
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  bool managing = qp_wait_until(bound, [&] {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;  // it could not start
    Atom type = 0;
    int format;
    unsigned long n = 0, after;
    unsigned char* v = nullptr;
    XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &v);
    if (v) XFree(v);
    return n == 1;
  });
  if (!managing || waitpid(pid, nullptr, WNOHANG) == pid) {
    qp_end_server(&pid, 5);
    return -1;
  }
  return pid;
}

// A client message of the window manager's protocols to the root window,
// as pagers and tools like wmctrl send them.
inline void qp_send_to_root(Display* x, Window about, const char* type, long l0, long l1) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = about;
  e.xclient.message_type = XInternAtom(x, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(x, False);
}

// The window manager is asked to close the window (its close button, or
// `wmctrl -c`): it sends the window its delete request.
inline void qp_wm_close(Display* x, Window w) { qp_send_to_root(x, w, "_NET_CLOSE_WINDOW", CurrentTime, 2); }

// The window manager's ping (_NET_WM_PING), sent to the window as the
// window manager sends it: true once the window's answer has come back on
// the root window within the bound. `x` is a connection of its own: it
// takes the root window's structure events.
inline bool qp_ping(Display* x, Window w, std::chrono::milliseconds bound) {
  static long stamp = 1000;
  stamp++;
  Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False), ping = XInternAtom(x, "_NET_WM_PING", False);
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)ping;
  e.xclient.data.l[1] = stamp;
  e.xclient.data.l[2] = (long)w;
  {
    qp_x_errors_ignored quiet(x);
    XSendEvent(x, w, False, NoEventMask, &e);
  }
  XSync(x, False);
  return qp_wait_until(bound, [&] {
    while (XPending(x)) {
      XEvent got;
      XNextEvent(x, &got);
      if (got.type == ClientMessage && got.xclient.message_type == protocols &&
          got.xclient.data.l[0] == (long)ping && got.xclient.data.l[1] == stamp && got.xclient.data.l[2] == (long)w)
        return true;
    }
    return false;
  });
}
