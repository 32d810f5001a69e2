// A process-wide mutex that cannot be copied.
#pragma once

#include <pthread.h>

// A plain (non-recursive) operating-system mutex.
class GTWLock {
 public:
  GTWLock();
  ~GTWLock();
  GTWLock(const GTWLock&) = delete;
  GTWLock& operator=(const GTWLock&) = delete;

  bool Lock();
  bool Unlock();

 private:
  pthread_mutex_t mMutex;
};
