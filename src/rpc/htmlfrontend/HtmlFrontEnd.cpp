/*
 * Keeps a launcher for the HTML application beside the run's engine, and passes the engine's start
 * and end on to the wrapped front ends.
 */
#include "rpc/htmlfrontend/HtmlFrontEnd.h"

void HtmlFrontEnd::EngineBuilt(Loader& engine, const LoaderSettings& settings) {
  HoldLauncher(engine, settings);
  ForwardingFrontEnds::EngineBuilt(engine, settings);
}

void HtmlFrontEnd::EngineEnding() {
  ForwardingFrontEnds::EngineEnding();
  launcher_.reset();
  engine_ = nullptr;
}

bool HtmlFrontEnd::IsHostAvailable() { return LoaderExtLauncher::IsHostAvailable(); }

int HtmlFrontEnd::LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) {
  // An engine the entry did not announce gets its launcher now.
  if (!launcher_ || engine_ != &engine || &launcher_->Settings() != &settings) HoldLauncher(engine, settings);
  return launcher_->LaunchExt(commandLine);
}

void HtmlFrontEnd::HoldLauncher(Loader& engine, const LoaderSettings& settings) {
  // The new launcher registers itself before the old one is destroyed. The old one then finds
  // itself replaced and leaves the registration alone.
  launcher_ = std::make_unique<LoaderExtLauncher>(settings, engine);
  engine_ = &engine;
}
