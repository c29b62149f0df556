#pragma once
// A filled handheld for backups and restores: databases of every kind the
// data backup treats apart (texts in three encodings, version-3 messages,
// encoded and read-only databases, service books), the "Dozevedi Vudav"
// agent records, and an on-board storage tree with awkward names, hidden
// files, a read-only file and incompressible bytes, all with fixed times.
//
//   loader-devsim create <name> ... --data
//
// Every --preset device of loader-devsim gets it too.

#include <string>

namespace devsim {

// Writes the data set into a made device folder; false with a reason.
bool WriteDeviceDataSet(const std::string& deviceName, std::string* error);

// Adds the data set to the steps every preset device runs.
void RegisterDataSetPresetStep();

}  // namespace devsim
