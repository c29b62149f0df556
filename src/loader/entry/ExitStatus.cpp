#include "loader/entry/ExitStatus.h"

int FrontEndResult(int engineResult) {
  switch (engineResult) {
    case 0:
      return 0;
    case 6:
    case 4100:
      return 1;
    case 7:
    case 4020:
      return 3;
    default:
      return 2;
  }
}

int ProcessExitStatus(int result, bool* unusual) {
  if (unusual) *unusual = false;
  if (result >= 0 && result <= 255) return result;
  // A status keeps 8 bits: the version check's results move below 128 so
  // they are told apart from the others and from deaths by signal.
  if (result >= 256 && result <= 265) return result - 192;
  if (result == -1) return 255;
  if (unusual) *unusual = true;
  return 2;
}
