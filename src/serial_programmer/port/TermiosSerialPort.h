#pragma once
// The COM port on a tty or pseudo-terminal (the link $LOADER_HOME/serial/
// COM<n>). Each direction has its own worker thread that the caller hands
// a transfer to and waits for, unless the line completes it at once; an
// abandoned transfer ends its thread, and the next request starts a new
// one. A pseudo-terminal has no modem lines,
// so the port keeps a journal of what it did to them.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial_programmer/port/SerialPort.h"

namespace platform {
class SerialPort;
}

namespace flintmark {

class SerialTiming;

class TermiosSerialPort : public SerialPort {
 public:
  explicit TermiosSerialPort(SerialTiming* timing = nullptr);
  ~TermiosSerialPort() override;
  TermiosSerialPort(const TermiosSerialPort&) = delete;
  TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

  bool Open(int portNumber, uint32_t speed, const StopEvent* abort) override;
  bool Close() override;
  bool SetDtr() override;
  bool ClearDtr() override;
  bool IsDsrOn() override;
  bool SetSpeed(uint32_t speed) override;
  uint32_t Speed() const override { return speed_; }
  void Purge() override;
  bool Write(const uint8_t* data, uint32_t length) override;
  bool Read(uint8_t* buffer, uint32_t length, int32_t timeoutConstant) override;

  // "dtr on", "dtr off", "purge", "speed <baud>", "close".
  std::vector<std::string> LineJournal() const;
  // Worker threads started so far and alive now (tests).
  int ThreadsStarted() const;
  int ThreadsAlive() const;

 private:
  struct Worker;
  int Transfer(Worker& worker, bool writing, uint8_t* buffer, uint32_t length, int32_t timeoutConstant);
  void RunWorker(Worker* worker, bool writing);
  void StopWorker(Worker& worker);
  void Note(std::string line);

  SerialTiming& timing_;
  std::unique_ptr<platform::SerialPort> line_;
  uint32_t speed_ = 9600;
  int abortFd_ = -1;
  std::unique_ptr<Worker> reader_;
  std::unique_ptr<Worker> writer_;
  mutable std::mutex journalLock_;
  std::vector<std::string> journal_;
  std::atomic<int> threadsStarted_{0};
  std::atomic<int> threadsAlive_{0};
};

}  // namespace flintmark
