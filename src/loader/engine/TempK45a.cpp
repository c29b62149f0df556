// TEMP-K45A
#include "loader/engine/Loader.h"
int Loader::SwitchConnectState(int newState, int, int, int) { connectionKind = newState; return 0; }
std::string Loader::GetStepErrorStringId(LoadProblem& problem) { return problem.text; }
int Loader::ChooseDevicePackageConfiguration(DeviceConfig&) { return 0; }
void Loader::ReenableExternalData() {}
