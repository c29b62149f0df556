#pragma once
// The device password from the invoking desktop program, fetched before a
// connection when the program was started with a desktop channel: the
// welcome page and the version-check dialog ask for it just before they
// connect. The fetch itself is the engine's; the program installs it, and
// where none is installed nothing is fetched (the engine then asks the
// front end for the password as usual).

#include <functional>

class Loader;

using DesktopPasswordFetch = std::function<void(Loader& engine)>;

// Null removes it.
void SetDesktopPasswordFetch(DesktopPasswordFetch fetch);
// Runs the installed fetch (it may wait for the desktop program's answer).
void FetchDesktopPassword(Loader& engine);
