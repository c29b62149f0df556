/*
 * Answers a query for an interface level with this object cast to that level, so the caller can
 * use the calls that level adds; unknown levels give null.
 */
#include "loader/engine/LoaderSink.h"

bool LoaderSink5::QuerySinkInterface(int level, void** answer) {
  if (!answer) return false;
  switch (level) {
    case 0:
      *answer = static_cast<LoaderSink*>(this);
      return true;
    case 1:
      *answer = static_cast<LoaderSink2*>(this);
      return true;
    case 2:
      *answer = static_cast<LoaderSink3*>(this);
      return true;
    case 3:
      *answer = static_cast<LoaderSink4*>(this);
      return true;
    case 4:
      *answer = static_cast<LoaderSink5*>(this);
      return true;
    default:
      *answer = nullptr;
      return false;
  }
}
