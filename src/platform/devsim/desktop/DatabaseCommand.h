#pragma once
// "loader-devsim db": fills a simulated device's databases.
//   db <device> add <database> [--id N] [--version N] [--flags N] [--read-only] [--tag T=<value>]...
//   db <device> list                         id records flags name, one per line
//   db <device> show <database>              header and record lines (the file syntax)
//   db <device> import <file> [<database>]   record lines (with header lines:
//                                            a new database), or a plain backup file
// Exit 1 for a bad command line or file line (nothing changed), 2 no such
// device or database, 3 the device is held by a running process.

#include <ostream>
#include <string>
#include <vector>

namespace devsim {

int RunDatabaseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The number of databases of the device that parse.
size_t CountSimDatabases(const std::string& deviceName);

}  // namespace devsim
