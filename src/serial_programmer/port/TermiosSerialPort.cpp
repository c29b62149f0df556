/*
 * Moves bytes over a tty within a deadline worked out from length and speed. Read() and Write()
 * both go through Transfer(), which first tries the line directly, hands what is left to the
 * worker of that direction and blocks until the worker reports. Caller and worker share the Worker
 * fields under its lock. The worker also uses line_ and abortFd_, so the line has to outlive both
 * threads. Until Open() succeeds, transfers and modem line calls return false.
 */
#include "serial_programmer/port/TermiosSerialPort.h"

#include <chrono>
#include <filesystem>

#include "platform/serial/SerialPort.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/port/StopEvent.h"

namespace flintmark {

int64_t TransferDeadline(int32_t timeoutConstant, uint32_t length, uint32_t speed) {
  if (timeoutConstant == kNoTimeout) return -1;
  if (speed == 0) speed = 9600;
  // At 9600 baud 10 bytes add 750000 / 9600 = 78 ms, so a constant of 1000 gives 1078. The product
  // is taken in 64 bits, as in 32 it would overflow from 57267 bytes on.
  return int64_t{timeoutConstant} + static_cast<int64_t>(uint64_t{length} * 75000u / speed);
}

// The hand-over slot between a caller and one thread. hasCommand and exit wake the thread, done
// wakes the caller, and lock guards these along with the request and its result. The buffer is
// borrowed from the caller, who stays blocked until done is set.
struct TermiosSerialPort::Worker {
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  bool hasCommand = false;
  bool exit = false;
  bool done = false;
  bool ended = false;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  int waitMs = -1;
  int result = kTransferFailed;
};

TermiosSerialPort::TermiosSerialPort(SerialTiming* timing) : timing_(timing ? *timing : RealSerialTiming()) {}

TermiosSerialPort::~TermiosSerialPort() { Close(); }

bool TermiosSerialPort::Open(int portNumber, uint32_t speed, const StopEvent* abort) {
  if (line_) return false;
  speed_ = speed;
  abortFd_ = abort ? abort->Descriptor() : -1;
  // Only a linked tty: the simulator's in-memory line is no COM port here.
  std::error_code ec;
  std::filesystem::path link = platform::ComPortLinkPath(portNumber);
  // symlink_status looks at the link itself, so a link whose target is gone still passes here and
  // the open below has to decide.
  if (portNumber < 0 || !std::filesystem::exists(std::filesystem::symlink_status(link, ec))) return false;
  std::unique_ptr<platform::SerialPort> line = platform::OpenTtySerialPort(link.string());
  if (!line) return false;
  // Raw 8N1 without flow control is how the platform opens it; DTR and RTS
  // are raised, then the speed and a clean start.
  line->SetDtr(true);
  // Until line_ is set below the port counts as closed, so a failed speed change just drops the
  // local line and Open() can be tried again.
  if (!line->SetSpeed(speed)) return false;
  line->Purge();
  line_ = std::move(line);
  return true;
}

bool TermiosSerialPort::Close() {
  if (!line_) return false;
  // DTR drops while line_ is still there, and both threads are joined before the line is
  // destroyed, because RunWorker() uses it without a check.
  ClearDtr();
  if (reader_) StopWorker(*reader_);
  if (writer_) StopWorker(*writer_);
  reader_.reset();
  writer_.reset();
  line_.reset();
  Note("close");
  return true;
}

bool TermiosSerialPort::SetDtr() {
  if (!line_) return false;
  Note("dtr on");
  return line_->SetDtr(true);
}

bool TermiosSerialPort::ClearDtr() {
  if (!line_) return false;
  Note("dtr off");
  return line_->SetDtr(false);
}

bool TermiosSerialPort::IsDsrOn() { return line_ && line_->Dsr(); }

bool TermiosSerialPort::SetSpeed(uint32_t speed) {
  if (!line_) return false;
  speed_ = speed;
  Note("speed " + std::to_string(speed));
  return line_->SetSpeed(speed);
}

void TermiosSerialPort::Purge() {
  if (!line_) return;
  Note("purge");
  line_->Purge();
}

bool TermiosSerialPort::Write(const uint8_t* data, uint32_t length) {
  if (!line_) return false;
  if (!writer_) writer_ = std::make_unique<Worker>();
  // The cast is needed because both directions share Transfer(); when writing, the buffer is only
  // handed to line_->Write().
  return Transfer(*writer_, true, const_cast<uint8_t*>(data), length, kWriteTimeoutConstant) == kTransferComplete;
}

bool TermiosSerialPort::Read(uint8_t* buffer, uint32_t length, int32_t timeoutConstant) {
  if (!line_) return false;
  if (!reader_) reader_ = std::make_unique<Worker>();
  return Transfer(*reader_, false, buffer, length, timeoutConstant) == kTransferComplete;
}

int TermiosSerialPort::Transfer(Worker& worker, bool writing, uint8_t* buffer, uint32_t length,
                                int32_t timeoutConstant) {
  if (length == 0) return kTransferComplete;
  // The deadline covers the whole length and is not shortened when the direct try below moves part
  // of it.
  int waitMs = timing_.TransferWait(TransferDeadline(timeoutConstant, length, speed_));
  // What the line can take or give at once needs no worker: waking one
  // would cost two thread switches on every frame.
  if (line_->WaitReady(writing, 0, abortFd_) == platform::SerialPort::Wait::Ready) {
    long n = writing ? line_->Write(buffer, length) : line_->Read(buffer, length, std::chrono::milliseconds(0));
    if (n == static_cast<long>(length)) return kTransferComplete;
    // After a partial transfer the worker gets only the rest. On zero or an error it gets the
    // whole request, and its own attempt settles the result.
    if (n > 0) {
      buffer += n;
      length -= static_cast<uint32_t>(n);
    }
  }
  // Not joinable means the first request of this direction or the one after an abandoned transfer.
  // Old flags are cleared before the new thread can read them.
  if (!worker.thread.joinable()) {
    std::lock_guard<std::mutex> hold(worker.lock);
    worker.ended = false;
    worker.exit = false;
    worker.hasCommand = false;
    try {
      worker.thread = std::thread(&TermiosSerialPort::RunWorker, this, &worker, writing);
    } catch (...) {
      return kTransferFailed;  // no thread to hand the transfer to
    }
    ++threadsStarted_;
    ++threadsAlive_;
  }
  int result;
  {
    std::unique_lock<std::mutex> hold(worker.lock);
    worker.buffer = buffer;
    worker.length = length;
    worker.waitMs = waitMs;
    worker.done = false;
    worker.hasCommand = true;
    worker.changed.notify_all();
    // Waiting releases the lock so the worker can take the request; the test of done keeps a
    // spurious wake-up from ending the wait.
    worker.changed.wait(hold, [&] { return worker.done; });
    result = worker.result;
  }
  if (result == kTransferAbandoned) {
    // The thread has ended; the next request gets a new one.
    worker.thread.join();
  }
  return result;
}

void TermiosSerialPort::RunWorker(Worker* worker, bool writing) {
  for (;;) {
    uint8_t* buffer;
    uint32_t length;
    int waitMs;
    {
      std::unique_lock<std::mutex> hold(worker->lock);
      worker->changed.wait(hold, [&] { return worker->hasCommand || worker->exit; });
      if (worker->exit) break;
      worker->hasCommand = false;
      buffer = worker->buffer;
      length = worker->length;
      waitMs = worker->waitMs;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    int result = kTransferComplete;
    uint32_t done = 0;
    while (done < length) {
      int left = -1;
      if (waitMs >= 0) {
        // Taken anew each round from the fixed end, so bytes that trickle in do not extend the
        // deadline. Rounded up, so 0.3 ms left still waits 1 ms instead of giving up early.
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        left = rest > 0 ? static_cast<int>(rest) : 0;
      }
      platform::SerialPort::Wait wait = line_->WaitReady(writing, left, abortFd_);
      if (wait == platform::SerialPort::Wait::Aborted) {
        result = kTransferAbandoned;
        break;
      }
      if (wait != platform::SerialPort::Wait::Ready) {
        result = kTransferFailed;
        break;
      }
      long n = writing ? line_->Write(buffer + done, length - done)
                       : line_->Read(buffer + done, length - done, std::chrono::milliseconds(0));
      if (n < 0) {
        result = kTransferFailed;
        break;
      }
      done += static_cast<uint32_t>(n);
      // Ready without bytes once the deadline has passed counts as a failure. Without a deadline
      // the loop goes on waiting.
      if (n == 0 && waitMs >= 0 && left == 0) {
        result = kTransferFailed;
        break;
      }
    }
    // The result is published before the thread may leave, since the caller waits for done and
    // after an abandoned transfer goes straight on to join().
    std::lock_guard<std::mutex> hold(worker->lock);
    worker->result = result;
    worker->done = true;
    worker->changed.notify_all();
    if (result == kTransferAbandoned) break;
  }
  --threadsAlive_;
}

void TermiosSerialPort::StopWorker(Worker& worker) {
  if (!worker.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(worker.lock);
    worker.exit = true;
    worker.changed.notify_all();
  }
  // Joined after the lock is released, since the worker needs it to wake and see exit.
  worker.thread.join();
}

void TermiosSerialPort::Note(std::string line) {
  // A lock of its own lets LineJournal() copy the entries while another thread adds one.
  std::lock_guard<std::mutex> hold(journalLock_);
  journal_.push_back(std::move(line));
}

std::vector<std::string> TermiosSerialPort::LineJournal() const {
  std::lock_guard<std::mutex> hold(journalLock_);
  return journal_;
}

int TermiosSerialPort::ThreadsStarted() const { return threadsStarted_; }
int TermiosSerialPort::ThreadsAlive() const { return threadsAlive_; }

}  // namespace flintmark
