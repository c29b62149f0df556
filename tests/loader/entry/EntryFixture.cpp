#include "EntryFixture.h"

#include "platform/registry/Registry.h"
#include "platform/threading/ThreadApi.h"

namespace entry_test {

const char* const kStandInProgram = "/bin/true";

DWORD RecordingFrontEnds::CurrentThreadId() { return win::GetCurrentThreadId(); }

// The logger calls a plain function, so the fixture comes back through context. A null message is
// stored as an empty line.
void EntryFixture::Listen(void* context, int32_t, const char* message) {
  auto* self = static_cast<EntryFixture*>(context);
  std::lock_guard lock(self->linesLock_);
  self->lines_.push_back(message ? message : "");
}

void EntryFixture::SetUp() {
  GlobalLogger().RegisterListener(this, &EntryFixture::Listen);
  // A small program stands for the installed device manager and for the
  // program itself: reading a large test program's version takes long.
  platform::RegisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str(),
                                              kStandInProgram);
  services.programPath = std::string(std::getenv("LOADER_HOME")) + "/bin/Loader";
  services.frontEnds = &frontEnds;
  services.utilities = &utilities;
  services.commonControlsVersion = [](uint32_t* major, uint32_t* minor, uint32_t* build) {
    *major = 6;
    *minor = 0;
    *build = 0;
    return true;
  };
  // Keeps the text and answers 1 at once, so no box waits for a user.
  services.messageBox = [this](uintptr_t, const std::string& text, const std::string&, unsigned) {
    boxes.push_back(text);
    return 1;
  };
  makeEngine = [this](const Loader::Arguments& arguments) {
    return std::make_unique<Loader>(rig.Environment(), arguments);
  };
  // Counts each request, even one that yields no engine. makeEngine is looked up at call time, so
  // a test can replace it after SetUp, or clear it to make creation fail.
  services.createEngine = [this](const Loader::Arguments& arguments) -> std::unique_ptr<Loader> {
    ++engines;
    return makeEngine ? makeEngine(arguments) : nullptr;
  };
  // Returns immediately, so waits cost the tests no time.
  services.wait = [](uint32_t) {};
  services.loadLanguageTable = [](int, std::vector<std::string>*) -> HMODULE { return nullptr; };
  services.installDeviceManagers = false;
}

void EntryFixture::TearDown() {
  // Comes first, so that later log messages no longer reach this fixture.
  GlobalLogger().UnregisterListener(&EntryFixture::Listen);
  platform::UnregisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
  // Removes whole trees, so values left by one test can't influence the next.
  win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane");
  win::RegDeleteTreeA(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader");
}

int EntryFixture::RunEntry(std::vector<std::string> arguments, const char* program) {
  arguments.insert(arguments.begin(), program);
  std::vector<const char*> argv;
  // The pointers lead into arguments, which must not change until LoaderMain returns. The program
  // name was put in front as argv[0].
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return LoaderMain(static_cast<int>(argv.size()), argv.data(), services);
}

// A part of a line is enough for a match.
bool EntryFixture::Logged(const std::string& text) const {
  std::lock_guard lock(linesLock_);
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> EntryFixture::LogLines() const {
  std::lock_guard lock(linesLock_);
  return lines_;
}

// Searches subfolders too. A folder that doesn't exist gives an empty list rather than an
// exception.
std::vector<std::string> EntryFixture::LogFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    if (entry.path().extension() == ".log") files.push_back(entry.path().string());
  return files;
}

}  // namespace entry_test
