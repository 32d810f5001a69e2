/*
 * Wraps one pthread mutex that lives exactly as long as the object.
 */
#include "GTWLock.h"

GTWLock::GTWLock() { pthread_mutex_init(&mMutex, nullptr); }

GTWLock::~GTWLock() { pthread_mutex_destroy(&mMutex); }

bool GTWLock::Lock() {
  pthread_mutex_lock(&mMutex);
  return true;
}

bool GTWLock::Unlock() {
  pthread_mutex_unlock(&mMutex);
  return true;
}
