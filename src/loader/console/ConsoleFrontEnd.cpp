/*
 * Drives the loader engine from a terminal: it connects to a device, reads its configuration and
 * prints both. RunWith surrounds a flow with two helper threads, one turning Ctrl+C into a cancel
 * and one reading passwords. The engine reports back through the sink methods; OperationComplete
 * releases the flow blocked in WaitForCompletion, and password requests are queued for the
 * password thread. The mutex lock_ guards the flags and the pending prompt these threads share,
 * while a wake pipe reaches a password read blocked in poll. An interrupted run ends with result
 * 6.
 */
#include "loader/console/ConsoleFrontEnd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/text/TextHelpers.h"
#include "platform/core/Wipe.h"
#include "platform/window/MessageBox.h"

namespace {

// The interrupt handler only writes to this pipe; a thread of the front end
// does the rest.
int g_interruptFds[2] = {-1, -1};
constexpr char kInterruptByte = 'i';
constexpr char kQuitByte = 'q';

// Runs in signal context, where taking a lock or printing could deadlock, so it uses just write,
// which is async-signal-safe. errno is restored because the signal may land between a failed call
// and the check of its error.
void OnInterrupt(int) {
  const int saved = errno;
  const char byte = kInterruptByte;
  if (g_interruptFds[1] >= 0) (void)!::write(g_interruptFds[1], &byte, 1);
  errno = saved;
}

const char* ConnectionName(int kind) {
  switch (kind) {
    case Loader::kDesktopChannel:
      return "desktop channel";
    case Loader::kJavaVm:
      return "Java VM";
    case Loader::kBootrom:
      return "bootrom";
    case Loader::kRadioModem:
      return "radio modem";
    default:
      return "none";
  }
}

// Setting each entry to -1 makes a second call harmless, as when the destructor follows RunWith.
void CloseBoth(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(Loader& engine, std::FILE* out, std::FILE* err, int inputFd)
    : engine_(engine), out_(out), err_(err), inputFd_(inputFd) {}

ConsoleFrontEnd::~ConsoleFrontEnd() { CloseBoth(wakeFds_); }

int ConsoleFrontEnd::RunOnProcessConsole(Loader& engine) {
  ConsoleFrontEnd console(engine, stdout, stderr, STDIN_FILENO);
  return console.Run();
}

int ConsoleFrontEnd::Run() { return RunWith([this] { return ConnectAndReport(); }); }

// Nothing here clears stopping_ or interrupted_, so one object serves one run. The interrupt pipe
// is process-wide, so two runs must not overlap either.
int ConsoleFrontEnd::RunWith(const std::function<int()>& flow) {
  // With -1 in both entries the writers skip the pipe and ReadLine polls its input alone.
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  struct sigaction previous {};
  bool handlerInstalled = false;
  // If this pipe cannot be made, no handler is installed and Ctrl+C keeps its earlier effect.
  if (::pipe2(g_interruptFds, O_CLOEXEC) == 0) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    handlerInstalled = ::sigaction(SIGINT, &action, &previous) == 0;
    const int readFd = g_interruptFds[0];
    interruptThread_ = std::thread([this, readFd] {
      char byte = 0;
      while (::read(readFd, &byte, 1) == 1 && byte != kQuitByte) Interrupted();
    });
  }
  passwordThread_ = std::thread([this] { PasswordThread(); });
  engine_.SetSink(this);

  int result = flow();
  {
    // An interrupt outranks whatever the flow returned, even a success.
    std::lock_guard<std::mutex> hold(lock_);
    if (interrupted_) result = 6;
  }
  std::fflush(out_);

  engine_.SetSink(nullptr);
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  // The password thread may be blocked in two places: the notification ends its wait for a prompt,
  // the byte below ends its poll in ReadLine. stopping_ is set first, since both places check it
  // after waking.
  changed_.notify_all();
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &kQuitByte, 1);
  passwordThread_.join();
  if (interruptThread_.joinable()) {
    (void)!::write(g_interruptFds[1], &kQuitByte, 1);
    interruptThread_.join();
  }
  // The old handler returns before the pipe is closed; otherwise a late Ctrl+C could write to a
  // closed or reused descriptor.
  if (handlerInstalled) ::sigaction(SIGINT, &previous, nullptr);
  CloseBoth(g_interruptFds);
  CloseBoth(wakeFds_);
  // Stored after both threads have been joined, so Interrupted can no longer overwrite it.
  engine_.finalResult = result;
  return result;
}

// Returns 0 once connected, 2 when no device could be chosen or the connect did not start, and
// otherwise the result the engine reported.
int ConsoleFrontEnd::Connect() {
  ConnectParams params = engine_.GetConnectParams();
  // USB parameters name a device only with a PIN or a GUID; without either, the attached device is
  // looked up and stored in the engine.
  const bool named = params.kind == ConnectParams::kSerial ||
                     (params.kind == ConnectParams::kUsb && (params.pin != 0 || !params.deviceGuid.empty()));
  if (!named && !ChooseDevice(params)) return 2;
  if (!named) engine_.SetConnectParams(params);
  // The invoking desktop program hands over the device password first.
  engine_.OpenDesktopSecureChannel();
  const int launched = engine_.ConnectDevice();
  if (launched == 0) return 0;  // already connected
  if (launched == 1) return WaitForCompletion();
  std::fprintf(err_, "The connection could not be started (%d).\n", launched);
  return 2;
}

int ConsoleFrontEnd::ConnectAndReport() {
  int result = Connect();
  // Checked before the result, so an interrupt gives 6 whether the connect failed or succeeded.
  if (IsInterrupted()) return 6;
  if (result == 0) {
    PrintDevice();
    std::fflush(out_);
    result = ReadConfiguration();
  }
  return result;
}

// Succeeds only with exactly one USB device attached, so that no choice is made on the user's
// behalf. The failing paths return before params is changed.
bool ConsoleFrontEnd::ChooseDevice(ConnectParams& params) {
  desktop_device_connection::IDeviceMonitor* monitor = engine_.GetDeviceMonitor();
  managed_object_ptr<desktop_device_connection::IDevices> devices;
  if (!monitor || monitor->get_devices_by_transport(desktop_device_connection::TRANSPORT_USB, &devices) != 0 ||
      !devices || devices->count() == 0) {
    std::fprintf(err_, "No device named and no USB device attached.\n");
    return false;
  }
  if (devices->count() > 1) {
    std::fprintf(err_, "No device named and %u USB devices attached: name one with /USB /pin <PIN>.\n",
                 devices->count());
    return false;
  }
  managed_object_ptr<desktop_device_connection::IDevice> device(devices->item(0));
  if (!device) return false;
  params.kind = ConnectParams::kUsb;
  params.pin = device->pin();
  const WCHAR* guid = device->guid();
  params.deviceGuid = guid ? std::u16string(guid) : std::u16string();
  std::fprintf(err_, "Using the attached USB device, PIN %s.\n", NumberToText(params.pin, true).c_str());
  return true;
}

// Blocks until OperationComplete has run. A completion that arrives before this call is not lost,
// because completed_ stays set until it is consumed here. An interrupt does not end the wait by
// itself: the cancelled operation still has to report its end.
int ConsoleFrontEnd::WaitForCompletion() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return completed_; });
  // Cleared for the next operation, whose wait would otherwise return at once with the old result.
  completed_ = false;
  return result_;
}

bool ConsoleFrontEnd::IsInterrupted() {
  std::lock_guard<std::mutex> hold(lock_);
  return interrupted_;
}

// Waits at most 600 times for the previous operation to end, then starts the read regardless.
int ConsoleFrontEnd::ReadConfiguration() {
  // The connect reported its end just before its thread ends: let it end,
  // or the read would find the engine busy.
  for (int tries = 0; tries < 600 && !engine_.WaitForOperation(1000); ++tries) {
  }
  const int launched = engine_.ReadConfiguration();
  if (launched != 0) {
    std::fprintf(err_, "The configuration read could not be started (%d).\n", launched);
    // Code 5 is passed on to the caller; any other launch failure becomes 2.
    return launched == 5 ? 5 : 2;
  }
  const int result = WaitForCompletion();
  if (result != 0) {
    const std::string& error = engine_.GetErrorText();
    std::fprintf(err_, "The configuration could not be read (%d)%s%s\n", result, error.empty() ? "." : ": ",
                 error.c_str());
    return result;
  }
  PrintConfiguration(engine_.GetDeviceConfig());
  return 0;
}

void ConsoleFrontEnd::PrintConfiguration(const DeviceConfig& config) {
  // Identity parameters in hexadecimal, sizes and levels in decimal.
  static const struct {
    int id;
    bool hex;
  } kShown[] = {{DeviceConfig::kVendorID, true},
                {DeviceConfig::kHardwareID, true},
                {DeviceConfig::kPIN, true},
                {DeviceConfig::kJVMLevel, false},
                {DeviceConfig::kFlashSizeKB, false}};
  for (const auto& shown : kShown) {
    uint32_t value = 0;
    // A parameter the configuration does not hold is left out instead of being printed as 0.
    if (!config.GetParameter(shown.id, &value)) continue;
    if (shown.hex)
      std::fprintf(out_, "%s: 0x%08X\n", DeviceConfig::GetParameterName(shown.id), value);
    else
      std::fprintf(out_, "%s: %u\n", DeviceConfig::GetParameterName(shown.id), value);
  }
  for (const DeviceConfig::ModulePtr& module : config.GetModules()) {
    if (!module) continue;
    std::fprintf(out_, "Module %s %s\n", module->GetName(), module->GetVersion().Format(-1, 0).c_str());
  }
}

void ConsoleFrontEnd::PrintDevice() {
  const ConnectParams& params = engine_.GetConnectParams();
  std::string vendor = "unknown";
  if (engine_.IsVendorIdKnown()) {
    // Needs 11 bytes: "0x", eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", engine_.GetVendorId());
    vendor = text;
  }
  std::string where = params.kind == ConnectParams::kSerial ? "COM" + std::to_string(params.port)
                                                             : "PIN " + NumberToText(params.pin, true);
  std::fprintf(out_, "Device: family %d, hardware id 0x%08X, vendor id %s, %s, connection %s\n",
               engine_.GetDeviceFamily(), engine_.GetHardwareId(), vendor.c_str(), where.c_str(),
               ConnectionName(engine_.GetConnectionKind()));
}

// --- Sink ---------------------------------------------------------------------

bool ConsoleFrontEnd::Progress(LoaderOperation, LoaderProgress* progress) {
  // Takes ownership, so the progress object is freed on every return; null is accepted.
  std::unique_ptr<LoaderProgress> owned(progress);
  if (owned && owned->kind == LoaderProgress::kTaskStarted) {
    std::fprintf(out_, "Task %d started\n", owned->taskId);
    std::fflush(out_);
  }
  std::lock_guard<std::mutex> hold(lock_);
  // False from the first interrupt on.
  return !interrupted_;
}

void ConsoleFrontEnd::OperationComplete(LoaderOperation, int result) {
  std::lock_guard<std::mutex> hold(lock_);
  result_ = result;
  completed_ = true;
  // The flow and the password thread wait on the same condition variable. Waking just one could
  // pick the password thread, which would go back to sleep and leave the flow waiting.
  changed_.notify_all();
}

bool ConsoleFrontEnd::EnableCancel(bool) { return true; }

// Picks the answer that commits to the least, as nobody is asked on the console.
int ConsoleFrontEnd::SafeAnswer(unsigned type) {
  // The low four bits hold the button set, the higher ones icons and other flags: MB_YESNO with an
  // error icon is 0x14, which masks to 4 and answers no.
  switch (type & 0xF) {
    case win::MB_OK:
      return win::IDOK;
    case win::MB_ABORTRETRYIGNORE:
      return win::IDABORT;
    case win::MB_YESNO:
      return win::IDNO;
    default:  // every other set has a cancel button
      return win::IDCANCEL;
  }
}

int ConsoleFrontEnd::MessageBox(const char* caption, const char* text, unsigned type) {
  const int answer = SafeAnswer(type);
  // Indexed by the Win32 button ids, which run from IDOK = 1 to IDNO = 7.
  static const char* const kNames[] = {"", "OK", "cancel", "abort", "retry", "ignore", "yes", "no"};
  std::fprintf(err_, "%s: %s\n  (answered %s)\n", caption ? caption : "", text ? text : "",
               answer < 8 ? kNames[answer] : "cancel");
  std::fflush(err_);
  return answer;
}

int ConsoleFrontEnd::ChooseFile(win::OPENFILENAMEA*) {
  std::fprintf(err_, "A file was asked for; none chosen on the console.\n");
  return 0;
}

int ConsoleFrontEnd::PromptOverwriteFile(const char* fileName, const char* folder, uint32_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  std::fprintf(err_, "\"%s\" already exists in \"%s\": kept.\n", fileName ? fileName : "", folder ? folder : "");
  return 1;  // keep
}

void ConsoleFrontEnd::PasswordRequired(int maximumAttempts, int triesLeft) {
  QueuePasswordRequest("Device password (" + std::to_string(triesLeft) + " of " + std::to_string(maximumAttempts) +
                       " tries left): ");
}

void ConsoleFrontEnd::DevicePasswordRequiredEx(uint32_t pin, int, int maximumAttempts, int triesLeft) {
  QueuePasswordRequest("Password of device " + NumberToText(pin, true) + " (" + std::to_string(triesLeft) + " of " +
                       std::to_string(maximumAttempts) + " tries left): ");
}

void ConsoleFrontEnd::PasswordRequiredByType(int) { QueuePasswordRequest("Password: "); }

void ConsoleFrontEnd::HandleLoaderEvent(int) {}

// --- Password ---------------------------------------------------------------

void ConsoleFrontEnd::QueuePasswordRequest(const std::string& prompt) {
  // Only stores the prompt, so the engine's calling thread does not block on typing. There is a
  // single slot: a newer request replaces one not yet picked up.
  std::lock_guard<std::mutex> hold(lock_);
  pendingPrompt_ = prompt;
  changed_.notify_all();
}

// Serves one prompt at a time until stopping_ is set. Waiting for the user happens without lock_,
// so the sink methods and Interrupted can still take it.
void ConsoleFrontEnd::PasswordThread() {
  for (;;) {
    std::string prompt;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return stopping_ || pendingPrompt_.has_value(); });
      if (stopping_) return;
      prompt = *pendingPrompt_;
      pendingPrompt_.reset();
      if (interrupted_) continue;  // the cancel already answered the engine
    }
    std::fprintf(err_, "%s", prompt.c_str());
    std::fflush(err_);
    std::optional<std::string> line = ReadLine();
    // The user's own newline is not shown while echo is off, so the line is ended here.
    std::fprintf(err_, "\n");
    std::fflush(err_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The run may have been stopped or cancelled during typing; the text is then wiped and not
      // handed to the engine.
      if (stopping_ || interrupted_) {
        if (line) platform::WipeString(*line);
        continue;
      }
    }
    // Null tells the engine that input ended without a password, while an empty line is passed as
    // an empty string. Keep lock_ released here: the sink methods take it, and the mutex is not
    // recursive.
    engine_.SetPassword(line ? line->c_str() : nullptr);
    if (line) platform::WipeString(*line);
  }
}

// Reads one line byte by byte, with echo turned off on a terminal. Returns nothing when input ends
// before any text or when the run is stopped or interrupted.
std::optional<std::string> ConsoleFrontEnd::ReadLine() {
  termios saved{};
  const bool terminal = ::isatty(inputFd_) && ::tcgetattr(inputFd_, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(inputFd_, TCSANOW, &quiet);
  }
  std::string line;
  line.reserve(256);  // no partial copies left behind by growth for usual lengths
  bool ended = false, complete = false;
  while (!ended && !complete) {
    // Without a wake pipe just the first entry is polled, and the second keeps its revents of 0.
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wakeFds_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ended = true;
      break;
    }
    if (fds[1].revents & POLLIN) {
      char drained = 0;
      (void)!::read(wakeFds_[0], &drained, 1);
      // The byte is only a wake-up; the flags decide. Text typed so far is wiped before the loop
      // is left.
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_ || interrupted_) {
        platform::WipeString(line);
        line.clear();
        ended = true;
        break;
      }
      continue;
    }
    // Hang-up and error count as readable, so the read below reports the end instead of the loop
    // spinning.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char byte = 0;
    const ssize_t got = ::read(inputFd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
    } else if (byte == '\n') {
      complete = true;
    } else {
      line.push_back(byte);
    }
    byte = 0;
  }
  // Each way out of the loop passes here, so echo does not stay off.
  if (terminal) ::tcsetattr(inputFd_, TCSANOW, &saved);
  // Drops the carriage return of a CRLF ending: "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A last line without a newline still counts, and so does an empty line that was ended by Enter.
  if (complete || !line.empty()) return std::optional<std::string>(std::move(line));
  return std::nullopt;
}

void ConsoleFrontEnd::Interrupted() {
  // Comes before the flag check, so each further Ctrl+C repeats the cancel while the message is
  // printed once.
  engine_.Cancel();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (interrupted_) return;
    interrupted_ = true;
  }
  engine_.finalResult = 6;
  std::fprintf(err_, "\nInterrupted: cancelling.\n");
  std::fflush(err_);
  // Sent after interrupted_ is set: ReadLine would swallow an earlier byte and go on waiting for
  // input.
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &kInterruptByte, 1);
}
