// The mail-server connector library: which one lies beside the program,
// which kind the desktop software uses, and loading one.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/system/DesktopComponents.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/mail/MailConnectorFiles.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/LastError.h"
#include "platform/module/Library.h"
#include "postwick/PostwickAbi.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr const char* kDefaultTypeComponent = "getDefaultPostwickType";
constexpr const char* kSuiteRegistryBase = "Software\\Orvanta\\Driftwhale";

// stat follows links, so a link to a regular file counts, while a folder or a missing path does
// not.
bool IsRegularFile(const std::string& path) {
  struct stat state {};
  return ::stat(path.c_str(), &state) == 0 && S_ISREG(state.st_mode);
}

// Every kind except Notes is logged as "Exchange", even an unknown one.
const char* KindName(int kind) { return kind == Loader::kMailConnectorNotes ? "Notes" : "Exchange"; }

// Null when the library lacks the export, so callers test the result before calling it.
PostwickCreateProc FindCreate(HMODULE library) {
  return reinterpret_cast<PostwickCreateProc>(win::GetProcAddress(library, POSTWICK_EXPORT_CREATE));
}

}  // namespace

std::string Loader::MailConnectorFolder() const {
  // A folder set in the environment replaces the program folder for both connector files.
  return environment.mailConnectorFolder.empty() ? GetProgramFolder() : environment.mailConnectorFolder;
}

std::string Loader::MailConnectorPath(int kind) const {
  // Any kind other than Notes yields the MAPI file, so the kind should be one of the two real
  // ones.
  const char* file = kind == kMailConnectorNotes ? kNotesConnectorFile : kMapiConnectorFile;
  return PathJoin(MailConnectorFolder(), platform::LibraryFileName(file));
}

bool Loader::PostwickComponentsAvailable() {
  if (IsMailConnectorPresent(kMailConnectorNotes) || IsMailConnectorPresent(kMailConnectorMapi)) return true;
  LOG_PRINT(kComponent, 1, "PostwickComponentsAvailable: No mail server .dlls found.");
  return false;
}

// Looks only for the file and loads nothing, so a connector that is present may still fail to
// load.
bool Loader::IsMailConnectorPresent(int kind) { return IsRegularFile(MailConnectorPath(kind)); }

void Loader::PutNotesFolderOnPath() {
  char folder[260] = {};
  bool first = false;
  if (!FindNotesClientPath(folder, sizeof folder, &first)) return;
  // dlopen does not search PATH, and changing the environment races the
  // other threads: the value the Notes client would need is only logged.
  const char* current = ::getenv("PATH");
  const std::string path = current ? current : "";
  const std::string extended = ExtendLibrarySearchPath(path, folder, first);
  if (extended != path) LOG_PRINT(kComponent, 20, "Search path for the Notes client (not applied): %s", extended.c_str());
}

// The connector goes before its library, because Destroy runs code that lies in that library. Both
// pointers are cleared, so a second call does nothing.
void Loader::UnloadMailConnector() {
  if (mailConnector) {
    mailConnector->Destroy();
    mailConnector = nullptr;
  }
  if (mailConnectorLibrary) {
    win::FreeLibrary(mailConnectorLibrary);
    mailConnectorLibrary = nullptr;
  }
}

// Makes the connector of the given kind the engine's current one. Asking for the kind already
// loaded changes nothing and keeps the session. Otherwise the old connector is gone before the new
// one is tried, so after a failure none is loaded. Answers 0 for success, 4 when no library was
// loaded, 1 when no connector could be created and 6 when it does not support the requested
// interface.
int Loader::SetMailConnectorKind(int kind) {
  // 1.
  if (mailConnector && mailConnector->GetKind() == kind) return 0;
  // 2.
  LogoffMailSession();
  UnloadMailConnector();
  // 3.
  if (kind == kMailConnectorNone) return 0;
  // Stays null for a kind that is neither Notes nor MAPI, which then ends as 4 like a failed load.
  HMODULE library = nullptr;
  if (kind == kMailConnectorNotes) {
    PutNotesFolderOnPath();
    library = win::LoadLibraryA(MailConnectorPath(kMailConnectorNotes).c_str());
  } else if (kind == kMailConnectorMapi) {
    library = win::LoadLibraryA(MailConnectorPath(kMailConnectorMapi).c_str());
  }
  // 4.
  if (!library) {
    LOG_PRINT(kComponent, 1, "Unable to load mail server dll. Configured Type: %s", KindName(kind));
    return 4;
  }
  // 5.
  PostwickCreateProc create = FindCreate(library);
  PostwickConnector* connector =
      create ? create(kSuiteRegistryBase, GetResourceInstance(), POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR)
             : nullptr;
  int result = 0;
  if (!connector)
    result = 1;
  else if (!connector->SupportsInterface(POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR))
    result = 6;
  if (result != 0) {
    LOG_PRINT(kComponent, 1, "Unable to create mail server session. Configured Type: %s", KindName(kind));
    // The same order as in UnloadMailConnector: destroy the object while its code is still mapped.
    if (connector) connector->Destroy();
    win::FreeLibrary(library);
    return result;
  }
  // Stored only after every check has passed, so a connector held by the engine has accepted this
  // interface version.
  mailConnectorLibrary = library;
  mailConnector = connector;
  return 0;
}

// Chooses a kind without changing the engine's current connector. The files present come first,
// then the desktop software's connector, the registered mail client and an installed Notes client;
// the first clear answer wins.
int Loader::getDefaultPostwickType() {
  // 1.
  const bool mapi = IsMailConnectorPresent(kMailConnectorMapi);
  const bool notes = IsMailConnectorPresent(kMailConnectorNotes);
  // With only one file present its kind is the answer, and with neither both notices are logged
  // and the answer is none. Past these two tests both files exist, so the later steps merely
  // choose between them.
  if (!mapi) {
    LOG_PRINT(kDefaultTypeComponent, 20, "Exchange Postwick DLL not found");
    if (notes) return kMailConnectorNotes;
  }
  if (!notes) {
    LOG_PRINT(kDefaultTypeComponent, 20, "Notes Postwick DLL not found");
    return mapi ? kMailConnectorMapi : kMailConnectorNone;
  }

  // 2. The desktop software's own connector file.
  DesktopComponentInfo info;
  GetDesktopComponentInfo(kMailConnectorLibrary, &info, "");
  if (!info.path.empty()) {
    LOG_PRINT(kDefaultTypeComponent, 20, "Loading Postwick: %s", info.path.c_str());
    const std::string file = platform::LibraryFileName(info.path);
    // Reading the version note runs none of the file's code.
    if (IsNotesConnectorLibrary(file.c_str())) {
      PutNotesFolderOnPath();
      return kMailConnectorNotes;
    }
    // Loaded only to ask its kind, and released again below before any answer is returned.
    HMODULE library = win::LoadLibraryA(file.c_str());
    if (!library) {
      // The error code has to be read before another call can overwrite it. Whatever the cause, a
      // failed load just moves on to step 3.
      if (win::GetLastError() == win::ERROR_ACCESS_DENIED)
        LOG_PRINT(kDefaultTypeComponent, 10, "Postwick not loaded from outside the program folder: %s", file.c_str());
    } else {
      std::string folder, name;
      SplitPath(file.c_str(), &folder, &name);
      PostwickCreateProc create = FindCreate(library);
      PostwickConnector* connector =
          create ? create(folder.c_str(), nullptr, POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR) : nullptr;
      int found = kMailConnectorNone;
      // The kind is asked only once the interface is accepted, and an answer other than Notes or
      // MAPI counts as none.
      if (connector && connector->SupportsInterface(POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR)) {
        const int kind = connector->GetKind();
        if (kind == kMailConnectorNotes || kind == kMailConnectorMapi) found = kind;
      }
      if (found == kMailConnectorNone) {
        DesktopComponentInfo loaded;
        ReadComponentVersion(file.c_str(), &loaded);
        LOG_PRINT(kDefaultTypeComponent, 20, "Postwick not compatable. Requested Interface: %d %d. FileVersionFound: %s",
                  POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR, loaded.version.c_str());
      }
      if (connector) connector->Destroy();
      // found is a plain number, so it outlives the library. If it is still none, the search goes
      // on with the mail client.
      win::FreeLibrary(library);
      if (found != kMailConnectorNone) return found;
    }
  }

  // 3. The system's mail client.
  std::string client;
  RegKey clients(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", false, win::KEY_READ);
  if (clients.Handle() && clients.QueryString("", &client)) {
    LOG_PRINT(kDefaultTypeComponent, 20, "Current mail client: %s", client.c_str());
    // The names must match exactly, including letter case; any other client leaves the choice to
    // step 4.
    if (client == "Microsoft Outlook") return kMailConnectorMapi;
    if (client == "Lotus Notes") return kMailConnectorNotes;
  }

  // 4.
  char notesFolder[260] = {};
  bool first = false;
  // Finding the client is what counts here; its folder is used only for the log.
  if (FindNotesClientPath(notesFolder, sizeof notesFolder, &first)) {
    LOG_PRINT(kDefaultTypeComponent, 20, "Found notes Path: %s", notesFolder);
    return kMailConnectorNotes;
  }
  LOG_PRINT(kDefaultTypeComponent, 20, "Defaulting to MAPI");
  // MAPI can be the fallback because step 1 has already established that its file is present.
  return kMailConnectorMapi;
}
