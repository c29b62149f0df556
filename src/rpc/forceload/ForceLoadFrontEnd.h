#pragma once
// The program entry's front ends with the forced-load server in place.

#include "loader/entry/ForwardingFrontEnds.h"

class ForceLoadFrontEnd : public ForwardingFrontEnds {
 public:
  using ForwardingFrontEnds::ForwardingFrontEnds;
  // Serves the invoking program until the run ends; 0.
  int RunForceLoadServer(Loader& engine, const std::string& connectString) override;
};
