#pragma once
// Sets a tty's line speed to any rate (termios2); kept apart because its
// kernel header clashes with <termios.h>.

#include <cstdint>

namespace platform {

bool SetLineSpeed(int fd, uint32_t baud);
// The output speed, 0 when it cannot be read.
uint32_t GetLineSpeed(int fd);

}  // namespace platform
