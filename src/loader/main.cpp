// Program entry of Loader. For now it reports its name and version; the
// start-up sequence grows here as the engine arrives.

#include <cstdio>

#include "LoaderVersion.h"

int main() {
  std::printf("Loader %s\n", LOADER_VERSION_TEXT);
  return 0;
}
