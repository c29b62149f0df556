/*
 * Drives an unattended load as a chain of engine operations: connect, read the configuration, plan
 * the new one, write it. The engine's callbacks only post messages to window_; OnMessage handles
 * them in the window's loop and sends records to the invoking program over channel_. Each
 * successful completion starts the next operation, while a failure, a refused password or a
 * finished write leads to End, which reports the outcome once and closes the window. The engine
 * holds a pointer to this object as its sink, so StopEngine has to run before the object goes
 * away.
 */
#include "rpc/forceload/ForceLoadServer.h"

#include <unistd.h>

#include "foundation/ipc/IPCSharedMemory.h"
#include "foundation/text/WideToNarrow.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "rpc/forceload/ForceLoadRecords.h"

namespace {

constexpr const char* kComponent = "ForceLoadServer";
constexpr int kInfo = 20;
constexpr int kError = 1;

constexpr int kWipeTask = 25;
constexpr int kPasswordRefused = 6;
constexpr DWORD kWaitTimedOut = 258;      // WAIT_TIMEOUT
constexpr DWORD kChannelGone = 109;       // ERROR_BROKEN_PIPE
// Then the engine's own destructor waits for what is left.
constexpr uint32_t kStopWaitMs = 10000;

}  // namespace

ForceLoadServer::ForceLoadServer(ForceLoadEngine& engine) : engine_(engine) {
  // When a parent process exits, the system gives its child a new parent. A parent id that differs
  // from the one taken here therefore means that the invoker has gone.
  const pid_t parent = ::getppid();
  invokerGone_ = [parent] { return ::getppid() != parent; };
  engine_.SetSink(this);
}

// StopEngine does nothing if ConnectToClient has already called it. After an early return for a
// failed channel, this is the call that clears the sink.
ForceLoadServer::~ForceLoadServer() {
  StopEngine();
  // A posted progress record belongs to its message, so those that were never delivered are freed
  // here. The engine is stopped first so that no more arrive.
  for (const win::MSG& left : window_.TakeUndelivered())
    if (left.message == kProgressMessage) delete reinterpret_cast<LoaderProgress*>(left.lParam);
  if (channel_) channel_->Close();
}

// Returns 0 on every path; the outcome of the load reaches the invoking program in the result
// record instead.
int ForceLoadServer::ConnectToClient(const std::string& connectString) {
  channel_.reset(createIPCSharedMemory(this, kChannelBytes));
  if (!channel_ || !channel_->valid()) {
    LOG_PRINT(kComponent, kError, "Unable to create the channel to the client process");
    channel_.reset();
    return 0;
  }
  LOG_PRINT(kComponent, kInfo, "Connecting to client process. ConnectString: %s", connectString.c_str());
  if (!channel_->Connect(connectString)) {
    LOG_PRINT(kComponent, kInfo, "Error connecting to client process. Error: %X", channel_->LastError());
    // Dropped so that the other methods, which test channel_ before sending, do not use a channel
    // that never connected.
    channel_.reset();
    return 0;
  }
  LOG_PRINT(kComponent, kInfo, "Connected to client process.");
  // OnCreate starts the first operation, and the loop then delivers messages until End destroys
  // the window.
  if (window_.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return OnMessage(message, wParam, lParam); },
                     [this] { OnCreate(); }))
    window_.RunLoop();
  // The engine never calls a server that is gone.
  StopEngine();
  for (const win::MSG& left : window_.TakeUndelivered())
    if (left.message == kProgressMessage) delete reinterpret_cast<LoaderProgress*>(left.lParam);
  return 0;
}

void ForceLoadServer::StopEngine() {
  if (engineStopped_) return;
  engineStopped_ = true;
  // A wait of 0 only asks whether an operation is still running. If so, it is cancelled and given
  // a limited time to finish.
  if (!engine_.WaitForOperation(0)) {
    engine_.Cancel();
    if (!engine_.WaitForOperation(kStopWaitMs))
      LOG_PRINT(kComponent, kError, "The engine's operation did not end after the run");
  }
  // Done even when the wait ran out. Clearing the sink waits for calls in flight, so no callback
  // reaches this object afterwards.
  engine_.SetSink(nullptr);
}

// --- Window messages ---------------------------------------------------------

LRESULT ForceLoadServer::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kProgressMessage: {
      // Takes the record back from the message, so it is freed even when there is no channel to
      // send it on.
      std::unique_ptr<LoaderProgress> progress(reinterpret_cast<LoaderProgress*>(lParam));
      if (progress && channel_) channel_->Send(forceload::ProgressRecord(*progress));
      return 1;
    }
    case kCompletedMessage:
      OnOperationCompleted(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case kPasswordMessage:
      OnPasswordRequest(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    default:
      return 0;
  }
}

void ForceLoadServer::OnCreate() {
  SendTasksOf(lop_connect);
  const int connected = engine_.ConnectDevice();
  // With 0 the device was already connected and the read starts at once. With 1 the connect is
  // running and OnOperationCompleted carries on; any other value means it did not start, so the
  // run ends.
  if (connected == 0) {
    SendTasksOf(lop_readcfg);
    StartRead();
  } else if (connected != 1) {
    End(connected);
  }
}

void ForceLoadServer::OnOperationCompleted(int operation, int result) {
  if (result != 0) {
    End(result);
    return;
  }
  switch (operation) {
    case lop_connect:
      // A wipe needs no reading or planning: the client is shown a single task and the write gets
      // an empty configuration.
      if (engine_.IsWipeOnly()) {
        SendTasks(LoaderTaskList{LoaderTask{kWipeTask, 0}});
        StartWrite(DeviceConfig());
      } else {
        SendTasksOf(lop_readcfg);
        StartRead();
      }
      break;
    case lop_readcfg: {
      // Planned here because no operation is running between the read and the write, and the
      // package database may mark the engine's configuration only then.
      const int code = setupNewConfiguration();
      if (code != 0) {
        End(code);
        break;
      }
      LoaderTaskList tasks;
      // Asked for after planning, so the list fits the final configuration, and sent before the
      // write starts so that it precedes the write's progress.
      engine_.GetWriteConfigurationTasks(newConfiguration_, tasks);
      SendTasks(tasks);
      StartWrite(newConfiguration_);
      break;
    }
    case lop_writecfg:
      End(0);
      break;
    default:
      break;
  }
}

// A started read reports back later through OperationComplete. One that did not start is ended
// here with its code.
void ForceLoadServer::StartRead() {
  const int started = engine_.ReadConfiguration();
  if (started != 0) End(started);
}

void ForceLoadServer::StartWrite(const DeviceConfig& config) {
  const int started = engine_.WriteConfiguration(config);
  if (started != 0) End(started);
}

void ForceLoadServer::SendTasks(const LoaderTaskList& tasks) {
  if (channel_) channel_->Send(forceload::TaskUpdateRecord(tasks));
}

void ForceLoadServer::SendTasksOf(int operation) {
  LoaderTaskList tasks;
  engine_.GetOperationTasks(operation, tasks);
  SendTasks(tasks);
}

// Both outcomes give the engine an answer, either the password or null.
void ForceLoadServer::OnPasswordRequest(int triesLeft, int maximumAttempts) {
  LOG_PRINT(kComponent, kInfo, "Password request issued. Attempts remaining: %d", triesLeft);
  std::u16string password;
  bool answered = false;
  if (!channel_ || !channel_->Send(forceload::PasswordRequestRecord(triesLeft, maximumAttempts)))
    LOG_PRINT(kComponent, kInfo, "Error sending password request. Last error: %x", channel_ ? channel_->LastError() : 0);
  else
    answered = AwaitPasswordAnswer(&password);
  // An empty password is handled like no answer at all.
  if (answered && !password.empty()) {
    {
      // The inner block ends the narrow copy's life as soon as the engine has been given the
      // password. A failed conversion passes an empty string, because null means refusal below.
      WideToNarrow narrow(password.c_str(), false);
      engine_.SetPassword(narrow.Text() ? narrow.Text() : "");
    }
    // Clears the password's characters before the string's memory is released.
    platform::WipeString(password);
    return;
  }
  platform::WipeString(password);
  LOG_PRINT(kComponent, kInfo, "Invalid password");
  engine_.SetPassword(nullptr);
  End(kPasswordRefused);
}

bool ForceLoadServer::AwaitPasswordAnswer(std::u16string* password) {
  // In steps of a second, so that a program that has gone ends the wait.
  const int limit = engine_.AnswerWaitSeconds();
  DWORD error = kWaitTimedOut;
  // Each pass waits up to 1000 ms, so a limit of 60 means about a minute. A limit of 0 reads
  // nothing and reports a timeout.
  for (int waited = 0; waited < limit; ++waited) {
    stringtagpacket answer;
    if (channel_->Receive(&answer, 1000)) {
      // The first record received decides: a wrong type or a missing password ends the wait
      // without reading another.
      switch (forceload::ReadPasswordAnswer(answer, password)) {
        case forceload::AnswerProblem::kNone:
          return true;
        case forceload::AnswerProblem::kPacketType:
          LOG_PRINT(kComponent, kInfo, "Packet format error. packettype");
          return false;
        case forceload::AnswerProblem::kPassword:
          LOG_PRINT(kComponent, kInfo, "Packet format error. password");
          return false;
      }
    }
    // Checked only after a receive that brought nothing, so an answer sent just before the invoker
    // left still counts.
    if (channel_->state() == 0 || (invokerGone_ && invokerGone_())) {
      error = kChannelGone;
      break;
    }
  }
  LOG_PRINT(kComponent, kInfo, "Error reading password request response. Last error: %x", error);
  return false;
}

void ForceLoadServer::End(int result) {
  // The first result stands. After a refused password, for example, the engine may still report
  // its failed operation, and that must not send a second result.
  if (ended_) return;
  ended_ = true;
  runResult_ = result;
  // This ends the message loop, but the result is still sent below, within the same call.
  window_.Destroy();
  const forceload::ResultTexts texts =
      forceload::WorkOutResultTexts(result, engine_.IsWipeOnly(), engine_.ErrorText(), engine_.WarningsText());
  if (channel_ && !channel_->Send(forceload::ResultRecord(texts.result, texts.error, texts.warning)))
    LOG_PRINT(kComponent, kError, "Error sending the load result. Last error: %x", channel_->LastError());
}

// --- Engine callbacks --------------------------------------------------------

bool ForceLoadServer::Progress(LoaderOperation, LoaderProgress* progress) {
  if (!progress) return true;
  // Once posted, the record belongs to the message. If posting fails, no handler will see it, so
  // it is deleted here.
  if (!window_.Post(kProgressMessage, static_cast<WPARAM>(progress->kind), reinterpret_cast<LPARAM>(progress)))
    delete progress;
  return true;
}

void ForceLoadServer::OperationComplete(LoaderOperation operation, int result) {
  window_.Post(kCompletedMessage, static_cast<WPARAM>(operation), static_cast<LPARAM>(result));
}

// The values swap places: tries left go in wParam and the maximum in lParam, as OnMessage expects.
// The answer comes later through SetPassword.
void ForceLoadServer::PasswordRequired(int maximumAttempts, int triesLeft) {
  window_.Post(kPasswordMessage, static_cast<WPARAM>(triesLeft), static_cast<LPARAM>(maximumAttempts));
}

bool ForceLoadServer::EnableCancel(bool) { return false; }

// Nothing is shown, so the engine gets a fixed answer without waiting for a user.
int ForceLoadServer::MessageBox(const char*, const char*, unsigned) { return 2; }

int ForceLoadServer::ChooseFile(win::OPENFILENAMEA*) { return 0; }

void ForceLoadServer::OnDisconnected(InterProcessCommunication*) { LOG_PRINT(kComponent, kInfo, "Disconnected"); }

void ForceLoadServer::OnConnected(InterProcessCommunication*) {}

// Only logged, because AwaitPasswordAnswer reads the password answer from the channel itself.
void ForceLoadServer::OnClientData() { LOG_PRINT(kComponent, kInfo, "Client data recv'd."); }
