// Whether a plug-in's entry installed its copy of the stop request: the engine forwards its stop
// as SIGTERM (SIGHUP when the session closes), and a plug-in's storage waits must see it.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

// Checks that SIGTERM and SIGHUP have an information-taking handler installed.
inline void ExpectTerminationSignalsCaught() {
  for (const int signo : {SIGTERM, SIGHUP}) {
    struct sigaction action {};
    ASSERT_EQ(::sigaction(signo, nullptr, &action), 0);
    EXPECT_NE(action.sa_flags & SA_SIGINFO, 0) << signo;
    EXPECT_NE(action.sa_sigaction, nullptr) << signo;
  }
}
