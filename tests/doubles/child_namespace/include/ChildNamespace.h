// A test body run in a forked child inside a namespace of its own, so it may mount file systems or
// make network links without the host ever seeing them. The child reports what went wrong as bits
// of its exit status, which the test then checks one by one with its own messages.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

enum class ChildNamespace {
  kMount,    // mounts made inside stay there (the root's propagation is made private)
  kNetwork,  // an empty network namespace: links opened inside live there
};

// Runs `body` in a forked child that first enters a namespace of its own of the kind `which`;
// `faults` gets the fault bits `body` returns, or `noNamespace` when the child could not enter the
// namespace. The bits must fit an exit status (at most 0xFF). The child never returns into the
// test program. Fails fatally when the child could not be started or did not exit; call it inside
// ASSERT_NO_FATAL_FAILURE (or check HasFatalFailure()).
inline void RunInChildNamespace(ChildNamespace which, int noNamespace,
                                const std::function<int()>& body, int& faults) {
  faults = 0;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool entered =
        which == ChildNamespace::kNetwork
            ? ::unshare(CLONE_NEWNET) == 0
            : ::unshare(CLONE_NEWNS) == 0 &&
                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    _exit(entered ? body() : noNamespace);
  }
  ASSERT_GT(child, 0) << "no child process";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit: status " << status;
  faults = WEXITSTATUS(status);
}
