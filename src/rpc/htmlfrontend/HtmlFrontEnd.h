#pragma once
// The program entry's front ends with the HTML front end in place: its
// launcher lives as long as the run's engine, and "/newui" runs it when
// its host library is there. Every other front end is the one it wraps.

#include <memory>

#include "loader/entry/ForwardingFrontEnds.h"
#include "rpc/htmlfrontend/LoaderExtLauncher.h"

class HtmlFrontEnd : public ForwardingFrontEnds {
 public:
  using ForwardingFrontEnds::ForwardingFrontEnds;

  void EngineBuilt(Loader& engine, const LoaderSettings& settings) override;
  void EngineEnding() override;
  bool IsHostAvailable() override;
  int LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) override;

 private:
  void HoldLauncher(Loader& engine, const LoaderSettings& settings);

  std::unique_ptr<LoaderExtLauncher> launcher_;
  Loader* engine_ = nullptr;
};
