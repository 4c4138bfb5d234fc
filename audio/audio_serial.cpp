// The serial-port back end of MIDI input: a terminal device in raw 8N1 at
// the chosen baud rate (MIDI's own 31250 through the kernel's arbitrary-rate
// interface), read one byte at a time by the reader thread and written one
// byte per write from the main thread and the reader's soft thru.
#include <asm/termbits.h>  // struct termios2, BOTHER (MIDI's 31250 baud)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "audio/audio_local.h"

// <asm/termbits.h> and <termios.h> cannot be included together: the few
// termios calls needed for the standard rates go through the same ioctls.
static int set_raw(int fd, int baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) {
    // Kernels (or emulators) without the arbitrary-rate calls: the plain
    // ones, standard rates only.
    struct termios o;
    if (ioctl(fd, TCGETS, &o) != 0) return -1;
    static const struct { int baud; unsigned code; } rates[] = {
        {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
    unsigned code = 0;
    for (auto &r : rates)
      if (r.baud == baud) code = r.code;
    if (!code) return -1;
    o.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    o.c_oflag &= ~OPOST;
    o.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    o.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CBAUD | CRTSCTS);
    o.c_cflag |= CS8 | CLOCAL | CREAD | code;
    o.c_cc[VMIN] = 0;
    o.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS, &o);
  }
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CBAUD | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER;
  t.c_ispeed = t.c_ospeed = (speed_t)baud;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t);
}

int serial_open(const char *path, int baud) {
  if (baud <= 0) return -1;
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!isatty(fd) || set_raw(fd, baud) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One byte; a full or broken port loses it (sending failures are ignored).
void serial_write_byte(int fd, uint8_t b) {
  for (;;) {
    ssize_t n = write(fd, &b, 1);
    if (n >= 0 || errno != EINTR) return;
  }
}

// The next byte within timeout_ms: 1 with *b set, 0 none, -1 the port is gone.
int serial_read_byte(int fd, uint8_t *b, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & (POLLERR | POLLNVAL)) return -1;
  ssize_t n = read(fd, b, 1);
  if (n == 1) return 1;
  if (n == 0 || (p.revents & POLLHUP)) return -1;
  return 0;
}

void serial_close(int fd) {
  if (fd >= 0) close(fd);
}
