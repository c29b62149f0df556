/*
 * Sets a tty's speed from a plain number: BOTHER in both the input and output rate fields makes
 * the kernel take c_ispeed and c_ospeed, and the other settings are written back as read.
 */
#include "platform/serial/LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetLineSpeed(int fd, uint32_t baud) {
  struct termios2 settings;
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

uint32_t GetLineSpeed(int fd) {
  struct termios2 settings;
  return ioctl(fd, TCGETS2, &settings) == 0 ? settings.c_ospeed : 0;
}

}  // namespace platform
