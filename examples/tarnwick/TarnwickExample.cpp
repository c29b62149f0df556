// A host program of the client library: updates the software of one
// device through Loader, printing a line for every task, progress step and
// result. It uses nothing but the public header and libTarnwick.so.
//
//   tarnwick-example [--pin <pin>] [--alx <descriptor>]... [--select <ids>]
//                    [--password-stdin]
//
// --pin         the device to connect to (decimal or 0x hex); without it
//               Loader takes the only attached USB device
// --alx         an application descriptor to add (repeatable); Loader
//               selects what it adds
// --select      application ids to select as well (Loader's list format)
// --password-stdin  reads the device password from the first line of
//               standard input
//
// Exit status: 0 when the update succeeded, 1 when an operation failed,
// 2 for a usage error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tarnwick/Tarnwick.h"

namespace {

// Converts zero-terminated UTF-16 to UTF-8; null gives an empty string. A surrogate pair is first
// joined into one code point: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
// as F0 9F 98 80. Looking at p[1] stays within the text because the terminator follows the last
// unit. A lone surrogate is not rejected but takes the three-byte branch.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The inverse of Utf8 for command line arguments and the password. It does not validate: a stray
// continuation byte is kept as its own value, and a sequence cut off by the end of the text yields
// the bits read so far.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t c = lead;
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three continuation bytes. For E2 82 AC, E2 leaves 2, then 82 gives 0x82 and AC gives 0x20AC.
    if (extra) c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

class ExampleHost : public LoaderRpcClientSink5 {
 public:
  explicit ExampleHost(std::u16string password) : password_(std::move(password)) {}
  ~ExampleHost() {
    for (char16_t& c : password_) c = 0;
  }

  // Each id gets a cast to exactly its own interface, because a void pointer loses the type and
  // the base subobjects may lie at different addresses. An unknown id returns false and leaves the
  // output untouched.
  bool QueryInterface(LoaderRpcClientV2*, GUID id, void** out) override {
    if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink)) *out = static_cast<LoaderRpcClientSink*>(this);
    else if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink2)) *out = static_cast<LoaderRpcClientSink2*>(this);
    else if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink3)) *out = static_cast<LoaderRpcClientSink3*>(this);
    else if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink4)) *out = static_cast<LoaderRpcClientSink4*>(this);
    else if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink5)) *out = static_cast<LoaderRpcClientSink5*>(this);
    else return false;
    return true;
  }
  void GetPassword(LoaderRpcClientV2*, int32_t, int32_t triesLeft, char16_t* buffer) override {
    std::printf("Password requested (%d tries left)\n", triesLeft);
    Give(buffer);
  }
  void GetPasswordByType(LoaderRpcClientV2*, int32_t type, int32_t, int32_t, char16_t* buffer) override {
    std::printf("Password of kind %d requested\n", type);
    Give(buffer);
  }
  // Like the other two password callbacks, this ends in Give, so the same password answers every
  // kind of request.
  void GetPasswordEx(LoaderRpcClientV2*, LoaderRpcPasswordRequest* request, char16_t* buffer) override {
    std::printf("Password requested for device 0x%08X (%d tries left)\n", static_cast<uint32_t>(request->GetInt(2)),
                request->GetInt(0));
    Give(buffer);
  }
  void UpdateTasks(LoaderRpcClientV2*, LoaderRpcTaskSummary* tasks) override {
    for (int32_t i = 0; i < tasks->GetTaskCount(); ++i) {
      LoaderRpcTask* task = tasks->GetTask(i);
      std::printf("Task %d: %s\n", task->GetInt(0), Utf8(task->GetString(0)).c_str());
    }
  }
  void UpdateProgress(LoaderRpcClientV2*, LoaderRpcProgressUpdateDetails* progress) override {
    LoaderRpcProgressUpdate* overall = progress->GetOverallProgress();
    std::printf("Progress: task %d, %s %d/%d\n", progress->GetInt(0), Utf8(overall->GetString(0)).c_str(),
                overall->GetInt(0), overall->GetInt(1));
  }
  // Nothing to do here, as this host offers no way to cancel.
  void EnableCancel(LoaderRpcClientV2*, int32_t) override {}
  // Leaves the options object unfilled and only reports the request.
  void GetProvisionOptions(LoaderRpcClientV2*, int32_t, int32_t, const uint8_t*, int32_t, bool,
                           LoaderRpcDeviceProvisionOptions*) override {
    std::printf("Provisioning declined\n");
  }
  void PromotePendingKey(LoaderRpcClientV2*, int32_t, int32_t) override {}
  void SetProvisionStatus(LoaderRpcClientV2*, int32_t) override {}
  // The low four bits of the type select the button set, as in the Windows MessageBox, and the
  // answer is the matching Windows button id. Type 0x34 masks to 4, Yes and No, and is answered
  // with 7, No.
  void MessageBox(LoaderRpcClientV2*, const char16_t* title, const char16_t* message, int32_t type,
                  int32_t* answer) override {
    std::printf("Question: %s: %s\n", Utf8(title).c_str(), Utf8(message).c_str());
    // Unattended, the answer is always the button that does not go on:
    // OK alone, else Cancel, Abort or No.
    switch (type & 0xF) {
      case 0:
        *answer = 1;
        break;
      // Abort, Retry, Ignore: the set has no Cancel, so the answer is Abort.
      case 2:
        *answer = 3;
        break;
      case 4:
        *answer = 7;
        break;
      // Covers the sets that contain a Cancel button, such as OK/Cancel, Yes/No/Cancel and
      // Retry/Cancel.
      default:
        *answer = 2;
    }
  }
  // The answer parameter is not written, so whatever value the caller placed there stands.
  void PromptOverwriteFile(LoaderRpcClientV2*, const char16_t* name, const char16_t*, uint64_t, uint64_t, uint64_t,
                           uint64_t, int32_t*) override {
    std::printf("Keeping %s\n", Utf8(name).c_str());
  }
  void HandleLoaderEvent(LoaderRpcClientV2*, LoaderRpcHandleLoaderEvent* event) override {
    std::printf("Event %d\n", event->GetInt(0));
    // The event is the only callback argument this class releases; requests, task lists and
    // progress objects are just read.
    event->Release();
  }

 private:
  // Copies at most 255 UTF-16 units and adds no terminator, so the end of the text depends on what
  // the buffer already holds. An empty password copies nothing.
  void Give(char16_t* buffer) {
    const size_t count = password_.size() < 255 ? password_.size() : 255;
    std::memcpy(buffer, password_.data(), count * sizeof(char16_t));
  }

  std::u16string password_;
};

// Prints the text of a failed result.
void ReportFailure(LoaderRpcClientV2* client, const char* step, int32_t code) {
  // Starts zeroed so that a code of 0 or below, for which no description is fetched, reads as an
  // empty text and only the number is printed.
  char16_t text[512] = {};
  if (code > 0) client->GetErrorDescription(code, text, 512);
  const std::string description = Utf8(text);
  if (description.empty()) std::printf("%s failed: %d\n", step, code);
  else std::printf("%s failed: %d %s\n", step, code, description.c_str());
}

// The string ids 0, 1 and 2 index the labels directly, so the order of the labels matters. Empty
// texts print nothing.
void PrintUpdateResult(LoaderRpcUpdateResult* result) {
  const char* labels[] = {"Result", "Error", "Warning"};
  for (int32_t id = 0; id < 3; ++id) {
    const std::string text = Utf8(result->GetString(id));
    if (!text.empty()) std::printf("%s: %s\n", labels[id], text.c_str());
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: tarnwick-example [--pin <pin>] [--alx <descriptor>]... [--select <ids>] "
               "[--password-stdin]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t pin = 0;
  std::vector<std::u16string> descriptors;
  std::u16string selection;
  bool passwordFromInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that lacks its value as the last argument fails its own test, falls through to the
    // final branch and ends in the usage error.
    const bool hasValue = i + 1 < argc;
    if (option == "--pin" && hasValue) {
      char* end = nullptr;
      // Base 0 accepts decimal and 0x hex, and also reads a leading 0 as octal, so 010 means 8.
      // Trailing characters are refused, and so is 0, which stands for "no pin given" further
      // down.
      const unsigned long value = std::strtoul(argv[++i], &end, 0);
      if (*end != '\0' || value == 0 || value > 0xFFFFFFFFul) return Usage();
      pin = static_cast<uint32_t>(value);
    } else if (option == "--alx" && hasValue) {
      descriptors.push_back(Utf16(argv[++i]));
    } else if (option == "--select" && hasValue) {
      // A repeated --select replaces the earlier one, whereas --alx accumulates.
      selection = Utf16(argv[++i]);
    } else if (option == "--password-stdin") {
      passwordFromInput = true;
    } else {
      return Usage();
    }
  }
  std::string line;
  if (passwordFromInput) std::getline(std::cin, line);
  // Declared before the client is made and destroyed after it is released, so the callbacks have a
  // live object throughout.
  ExampleHost host(Utf16(line));
  for (char& c : line) c = 0;

  LoaderRpcClientV2* client = CreateLoaderRpcClientEx(&host);
  if (!client) {
    std::printf("No client could be made\n");
    return 1;
  }
  // Failure is assumed until the very end; only a successful UpdateDevice sets 0, so any early
  // break exits with 1.
  int status = 1;
  LoaderRpcConnectionSpec* spec = CreateLoaderRpcConnectionSpec();
  // The cast keeps the bit pattern, so a pin above 0x7FFFFFFF travels as a negative number. The
  // host casts back to unsigned when it prints a device.
  if (pin != 0) spec->SetInt(2, static_cast<int32_t>(pin));
  LoaderRpcConnectionResult* connection = nullptr;
  int32_t code = client->ConnectDeviceEx(spec, &connection);
  spec->Release();
  // Tested separately from the code, so a result object is printed and released even if the
  // connection failed.
  if (connection) {
    std::printf("Connected: hardware id 0x%08X, vendor %d, device software %s\n",
                static_cast<uint32_t>(connection->GetInt(0)), connection->GetInt(1),
                Utf8(connection->GetString(0)).c_str());
    connection->Release();
  }
  // A loop that runs once: each failed step breaks out to the shared shutdown below it.
  do {
    if (code != 0) {
      ReportFailure(client, "Connect", code);
      break;
    }
    LoaderRpcUpdateSummary* summary = nullptr;
    if (!descriptors.empty()) {
      std::vector<const char16_t*> paths;
      // The array only borrows the strings' storage, so descriptors must stay unchanged until
      // AddAppSources has returned.
      for (const std::u16string& path : descriptors) paths.push_back(path.c_str());
      int32_t added = 0;
      code = client->AddAppSources(paths.data(), static_cast<uint32_t>(paths.size()), &added, &summary);
      if (summary) summary->Release();
      if (code != 0) {
        ReportFailure(client, "Adding applications", code);
        break;
      }
      std::printf("Applications added: %d\n", added);
    }
    if (!selection.empty()) {
      code = client->SelectApps(selection.c_str(), true, &summary);
      if (summary) summary->Release();
      if (code != 0) {
        ReportFailure(client, "Selecting applications", code);
        break;
      }
    }
    // The options are passed just as created, with none set here.
    LoaderRpcDeviceBackupOptions* backup = CreateLoaderRpcDeviceBackupOptions();
    code = client->SetUpdateOptions(backup);
    backup->Release();
    if (code != 0) {
      ReportFailure(client, "Backup options", code);
      break;
    }
    LoaderRpcValidationResult* validation = nullptr;
    code = client->ValidateUpdate(&validation);
    // Handled before the code is checked, so that the validation's own error text is printed ahead
    // of the general failure line.
    if (validation) {
      const std::string error = Utf8(validation->GetString(1));
      if (!error.empty()) std::printf("Validation: %s\n", error.c_str());
      validation->Release();
    }
    if (code != 0) {
      ReportFailure(client, "Validation", code);
      break;
    }
    LoaderRpcUpdateResult* result = nullptr;
    code = client->UpdateDevice(&result);
    // As with validation, the result's texts are printed and the object released whether or not
    // the update succeeded.
    if (result) {
      PrintUpdateResult(result);
      result->Release();
    }
    if (code != 0) {
      ReportFailure(client, "Update", code);
      break;
    }
    status = 0;
  } while (false);
  // Every path with a client gets here, including a failed connect. Release comes last because the
  // client must not be used after it.
  client->DisconnectDevice();
  client->Exit();  // Loader ends at once instead of after the grace
  client->Release();
  return status;
}
