/*
 * Runs detached pthreads behind reference-counted handles and keeps each thread's id, priority,
 * exit state and APC queue in its ThreadObject. BeginThreadEx passes a StartPackage to ThreadMain,
 * which publishes its id, waits at the gate, applies the priority, runs the body and marks the
 * object ended. The gate, id, exit and APC words are futex words: the changing side stores first
 * and wakes afterwards, and a sleeper names the value it last saw. A thread started elsewhere gets
 * its object from CurrentThreadObject on first use.
 */
#include "platform/threading/ThreadApi.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/core/LastError.h"
#include "platform/threading/Futex.h"
#include "platform/threading/ThreadObject.h"

namespace win {

namespace {

// Borrowed pointer without a reference of its own: the running thread's reference, or the one in
// t_foreign, keeps the object alive.
thread_local ThreadObject* t_self = nullptr;

// Gives a thread that BeginThreadEx did not make an object of its own, ended
// and released when the thread exits.
struct ForeignThreadHolder {
  ThreadObject* object = nullptr;
  ~ForeignThreadHolder() {
    if (object) {
      object->MarkEnded(0);
      object->Release();
    }
    t_self = nullptr;
  }
};
thread_local ForeignThreadHolder t_foreign;

// Heap-allocated hand-over. ThreadMain owns and deletes it once pthread_create has succeeded;
// otherwise BeginThreadEx deletes it.
struct StartPackage {
  ThreadObject* object;
  ThreadStartRoutine start;
  void* argument;
};

// Nice values run the other way from priorities: 19 yields most and -20 least. Normal, and a value
// not listed, gives 0.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

// The scale has gaps: -15, -2 to 2 and 15 pass, while 3 or -10 is refused.
bool ValidPriority(int priority) {
  return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
         (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

void* ThreadMain(void* raw) {
  auto* package = static_cast<StartPackage*>(raw);
  ThreadObject* object = package->object;
  ThreadStartRoutine start = package->start;
  void* argument = package->argument;
  delete package;
  // Stored before idReady is released, so a creator that sees idReady set also sees the id.
  object->id = static_cast<DWORD>(gettid());
  t_self = object;
  // The creator holds the handle's reference, so the object outlives this.
  object->idReady.store(1, std::memory_order_release);
  platform::futex::WakeAll(object->idReady, false);

  // The gate comes after the id is published; the other way round, creating a suspended thread
  // would block BeginThreadEx before it could return the handle needed to resume it. The priority
  // is read after the gate, so one set during suspension takes effect before the body runs.
  object->WaitForGate();
  // Best effort: an unprivileged process may only lower its priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(object->id), NiceFor(object->priority.load()));
  unsigned code = start(argument);
  // Cleared before the reference is dropped, so later code on this thread, such as a thread_local
  // destructor, cannot reach a freed object through it.
  t_self = nullptr;
  object->MarkEnded(code);
  object->Release();
  return nullptr;
}

// The two sentinel values are sorted out first because dynamic_cast has to read a real object.
// Another kind of kernel object gives null. No reference is added.
ThreadObject* AsThread(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<ThreadObject*>(handle);
}

}  // namespace

// Loops because a futex wait can return with the gate still shut. The expected value 0 ends the
// sleep at once if Resume came after the load.
void ThreadObject::WaitForGate() {
  while (gate_.load(std::memory_order_acquire) == 0) {
    platform::futex::WaitItem item{&gate_, 0, false};
    platform::futex::WaitAny(&item, 1, nullptr);
  }
}

// The exchange lets just one caller see the gate shut: the first Resume returns 1, later ones 0.
// The gate never shuts again, so suspends do not nest.
DWORD ThreadObject::Resume() {
  DWORD previous = gate_.exchange(1, std::memory_order_acq_rel) == 0 ? 1 : 0;
  platform::futex::WakeAll(gate_, false);
  return previous;
}

// The order matters: the code is stored before ended_, so whoever sees the end reads the final
// code, and ended_ before the word. With the word bumped first, a waiter could read the new word,
// find the thread still running and sleep through the wake-up.
void ThreadObject::MarkEnded(DWORD exitCode) {
  exitCode_.store(exitCode, std::memory_order_release);
  ended_.store(true, std::memory_order_release);
  exitWord_.fetch_add(1, std::memory_order_acq_rel);
  platform::futex::WakeAll(exitWord_, false);
}

void ThreadObject::QueueApc(PAPCFUNC function, uintptr_t data) {
  {
    std::lock_guard<std::mutex> guard(apcLock_);
    apcs_.emplace_back(function, data);
  }
  // Bumped after the push: a waiter that read the old word does not fall asleep on it, and one
  // that read the new word finds the call queued.
  apcWord_.fetch_add(1, std::memory_order_acq_rel);
  platform::futex::WakeAll(apcWord_, false);
}

// Runs calls in queue order, each outside the lock, so a call may queue another on this thread
// without deadlock; that one runs in the same pass.
bool ThreadObject::RunApcs() {
  bool ran = false;
  for (;;) {
    std::pair<PAPCFUNC, uintptr_t> call;
    {
      std::lock_guard<std::mutex> guard(apcLock_);
      if (apcs_.empty()) return ran;
      call = apcs_.front();
      apcs_.pop_front();
    }
    call.first(call.second);
    ran = true;
  }
}

ThreadObject* CurrentThreadObject() {
  if (t_self) return t_self;
  auto* object = new ThreadObject();
  object->id = static_cast<DWORD>(gettid());
  // This thread is already running, so its gate is opened to make ResumeThread report 0.
  object->Resume();
  t_foreign.object = object;
  t_self = object;
  return object;
}

HANDLE BeginThreadEx(void* /*security*/, unsigned stackSize, ThreadStartRoutine start, void* argument,
                     unsigned initFlags, DWORD* threadId) {
  if (start == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* object = new (std::nothrow) ThreadObject();
  if (!object) {
    errno = ENOMEM;
    return nullptr;
  }
  if ((initFlags & CREATE_SUSPENDED) == 0) object->Resume();
  auto* package = new (std::nothrow) StartPackage{object, start, argument};
  if (!package) {
    object->Release();
    errno = ENOMEM;
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  // Taken before pthread_create because the new thread may finish and drop it before that call
  // returns.
  object->AddRef();  // the running thread's own reference
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, package);
  pthread_attr_destroy(&attr);
  // ThreadMain never ran, so the package and both references are given up here. pthread_create
  // returns its error instead of setting errno, which is therefore set last.
  if (rc != 0) {
    delete package;
    object->Release();
    object->Release();
    errno = rc;
    return nullptr;
  }
  while (object->idReady.load(std::memory_order_acquire) == 0) {
    platform::futex::WaitItem item{&object->idReady, 0, false};
    platform::futex::WaitAny(&item, 1, nullptr);
  }
  if (threadId) *threadId = object->id;
  return object;
}

DWORD ResumeThread(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return object->Resume();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadObject* object = AsThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  object->priority.store(priority);
  // On Linux, PRIO_PROCESS with a thread id changes that one thread. It is skipped after the end
  // because the kernel may reuse the id.
  if (!object->Ended()) setpriority(PRIO_PROCESS, static_cast<id_t>(object->id), NiceFor(priority));
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->priority.load();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  ThreadObject* object = AsThread(thread);
  if (!object || !exitCode) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

namespace {

// The thread's id, asked of the kernel once per thread: every lock and log
// call wants it. A forked child's one thread has a new id, so the fork
// handler forgets the copy it inherited.
thread_local DWORD t_threadId = 0;

void ForgetThreadIdInChild() { t_threadId = 0; }

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) {
    // A static initializer registers the handler once per process, before the first id is cached.
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
    (void)registered;
    t_threadId = static_cast<DWORD>(gettid());
  }
  return t_threadId;
}

DWORD GetThreadId(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->id;
}

HANDLE GetCurrentThread() { return CurrentThreadObject(); }

BOOL QueueUserAPC(PAPCFUNC function, HANDLE thread, uintptr_t data) {
  ThreadObject* object = AsThread(thread);
  if (!object || !function) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->QueueApc(function, data);
  return TRUE;
}

}  // namespace win
