/*
 * Checks the complete text, so the expected string must change together with the version
 * constants.
 */
#include "kq_cmd_handler/package_version.h"

#include <gtest/gtest.h>

TEST(PackageVersion, TextJoinsTheFourParts) {
  EXPECT_EQ(tarnwick::get_package_version_text(), "Update Package version : 25.08.01.1104");
}
