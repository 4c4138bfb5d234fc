// Message boxes on a real X server (Xvfb, no window manager, with the X fonts
// SDL's box asks for): once a box has been answered, the main window has the
// keyboard focus again and reads keys.
// Without that, the focus stays where the box was (the root window), the
// program counts itself inactive and no key reaches it any more: the editor
// looks frozen and nothing can be saved.
#include "platform/platform.h"

// gtest before Xlib: Xlib's macros (None, Bool ...) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(90);  // generous: emulated, loaded machines

// An X server of our own; its display number comes back through -displayfd.
// Empty when Xvfb cannot be started here.
std::string start_xvfb(pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *pid = fork();
  if (*pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    char fd[16];
    snprintf(fd, sizeof fd, "%d", fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp",
           (char*)nullptr);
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

// Another client's window can go away between the listing of the tree and
// the reading of its properties; Xlib's default handler would end the
// process for the BadWindow that follows. Around a search such errors are
// ignored: the window just does not count.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct x_errors_ignored {
  Display* x;
  XErrorHandler old;
  explicit x_errors_ignored(Display* d) : x(d), old(XSetErrorHandler(ignore_x_error)) {}
  ~x_errors_ignored() {
    XSync(x, False);
    XSetErrorHandler(old);
  }
};

// A title as 8-bit text, equal to `title` (a trailing NUL allowed: SDL
// stores the box's _NET_WM_NAME with its terminator).
bool title_is(const unsigned char* v, unsigned long n, const char* title) {
  size_t len = strlen(title);
  if (!v) return false;
  if (n == len + 1 && v[len] == 0) n = len;
  return n == len && !memcmp(v, title, len);
}

bool has_title(Display* x, Window w, const char* title) {
  bool same = false;
  XTextProperty name = {};
  if (XGetWMName(x, w, &name) && name.format == 8) same = title_is(name.value, name.nitems, title);
  if (name.value) XFree(name.value);
  if (same) return true;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* v = nullptr;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &n, &after, &v) == Success &&
      format == 8)
    same = title_is(v, n, title);
  if (v) XFree(v);
  return same;
}

// A viewable window by its title (WM_NAME or _NET_WM_NAME) anywhere in the
// tree below `w`, whatever the stacking: a window manager would have put the
// box into a frame of its own. 0 while there is none.
Window find_below(Display* x, Window w, const char* title) {
  Window root_ret, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(x, w, &root_ret, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (has_title(x, kids[i], title) && XGetWindowAttributes(x, kids[i], &a) && a.map_state == IsViewable)
      found = kids[i];
    else
      found = find_below(x, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

Window find_window(Display* x, const char* title) {
  x_errors_ignored quiet(x);
  return find_below(x, DefaultRootWindow(x), title);
}

Window wait_window(Display* x, const char* title) {
  for (auto end = clock_type::now() + kWait; clock_type::now() < end;) {
    if (Window w = find_window(x, title)) return w;
    usleep(20000);
  }
  return 0;
}

Window focus_of(Display* x) {
  Window f = 0;
  int revert;
  XGetInputFocus(x, &f, &revert);
  return f;
}

void send_key(Display* x, Window w, KeySym sym) {
  for (int type : {KeyPress, KeyRelease}) {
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
}

// The message loop's view: activation as the messages report it, and the
// keys that arrive.
struct Messages {
  int active = 1;
  int last_key = -1;
  void pump() {
    plat_msg m;
    while (plat_peek_message(&m)) {
      if (m.kind == PLAT_MSG_ACTIVATEAPP) active = m.active;
      if (m.kind == PLAT_MSG_KEYDOWN) last_key = m.scan;
    }
  }
  template <class F>
  bool pump_until(F done) {
    for (auto end = clock_type::now() + kWait; clock_type::now() < end;) {
      pump();
      if (done()) return true;
      usleep(10000);
    }
    return false;
  }
};

// The user, a process of its own (forked while the test is still one
// thread, so that no lock of the test's threads is held in it): it waits for
// the box, says through `found_fd` that it has seen it, gives it the focus,
// as a click or a window manager does, and answers it with Escape. A box it
// cannot find by the end of the wait would block the test for good: the
// user then ends the X server, which ends the box.
pid_t start_user(const std::string& display, const char* box_title, int found_fd, pid_t xvfb) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  Display* u = XOpenDisplay(display.c_str());
  Window box = u ? wait_window(u, box_title) : 0;
  if (box) {
    if (write(found_fd, "f", 1) != 1) _exit(2);
    x_errors_ignored quiet(u);
    XSetInputFocus(u, box, RevertToParent, CurrentTime);
    send_key(u, box, XK_Escape);
  } else {
    fprintf(stderr, "the user found no box titled \"%s\": the X server ends\n", box_title);
    kill(xvfb, SIGTERM);
  }
  _exit(box ? 0 : 1);
}

struct X11Focus : ::testing::Test {
  pid_t xvfb = -1, user = -1;
  int found_fd = -1;
  Display* x = nullptr;
  void TearDown() override {
    if (found_fd >= 0) close(found_fd);
    if (x) XCloseDisplay(x);
    plat_window_destroy();
    plat_video_quit();
    for (pid_t p : {user, xvfb}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }
};

TEST_F(X11Focus, AnsweredMessageBoxGivesTheKeyboardBack) {
  std::string display = start_xvfb(&xvfb);
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  int found[2];
  ASSERT_EQ(pipe(found), 0);
  found_fd = found[0];
  user = start_user(display, "focus box", found[1], xvfb);
  close(found[1]);
  ASSERT_GT(user, 0);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(plat_video_init(), 0);
  display_state.xres = 160;
  display_state.yres = 120;
  display_state.fullscreen = 0;
  display_state.window_x = display_state.window_y = 40;
  ASSERT_EQ(plat_window_create("focus test"), 0);
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  Window win = wait_window(x, "focus test");
  ASSERT_NE(win, 0u);
  // The window has the keyboard, as a click on it gives.
  XSetInputFocus(x, win, RevertToParent, CurrentTime);
  XSync(x, False);
  Messages msgs;
  ASSERT_TRUE(msgs.pump_until([&] { return focus_of(x) == win; }));

  int answer = plat_message_box("Save changes?", "focus box", PLAT_MB_YESNOCANCEL);
  // The box closes only on the user's key, which comes after the word that
  // the user has seen it: without the word no box was shown at all (SDL
  // says why on stderr).
  pollfd seen = {found_fd, POLLIN, 0};
  ASSERT_EQ(poll(&seen, 1, 0), 1)
      << "no box was shown (SDL's box needs the X fonts that scripts/install-deps.sh installs)";
  EXPECT_EQ(answer, PLAT_ID_CANCEL);
  int status = -1;
  ASSERT_EQ(waitpid(user, &status, 0), user);
  user = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user could not answer the box";

  // The focus is back on the main window, and a key typed now arrives with
  // the window active.
  EXPECT_TRUE(msgs.pump_until([&] { return focus_of(x) == win; }))
      << "the focus stayed on window 0x" << std::hex << focus_of(x);
  send_key(x, win, XK_a);
  EXPECT_TRUE(msgs.pump_until([&] { return msgs.last_key == 0x1E; }));
  EXPECT_EQ(msgs.active, 1);
}

}  // namespace
