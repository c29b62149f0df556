#pragma once
// Moving a kept file (the run's log, the kept backup) into the per-PIN log
// folder at exit. A file of the same name there is never replaced: the
// moved one takes the first free name with "-1", "-2", ... before its
// extension.

#include <string>

// Moves `file` into `folder` (which must exist): by rename, else by a copy
// written through to the disk and the removal of the original. The path it
// now has goes to `movedTo`. False, with the file left where it was, when
// it cannot be moved.
bool MoveKeptFile(const std::string& file, const std::string& folder, std::string* movedTo);

// "<folder>/<name>" when free, else "<folder>/<stem>-<n><extension>" with
// the first free n.
std::string FirstFreeName(const std::string& folder, const std::string& name);
