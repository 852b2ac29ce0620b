#include "fakeModuleEnd.h"

#include <pthread.h>

#include <cstdlib>

void FakeEnd(const std::string& how) {
  if (how == "exit") std::exit(0);
  if (how == "quick-exit") std::quick_exit(0);
  if (how == "pthread-exit") pthread_exit(nullptr);
  if (how == "cancel") pthread_cancel(pthread_self());
  // Acted on at once, wherever the thread is.
  if (how == "cancel-async") {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    pthread_cancel(pthread_self());
  }
}
