// Where the casting tests put the pictures they take for review:
// $VX_TEST_ARTIFACTS, else <build>/test-artifacts/ (made when missing).
#pragma once

#include <QDir>
#include <QString>
#include <cstdlib>

namespace vx::test {

inline QString artifactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  const QString dir = env && *env ? QString::fromLocal8Bit(env)
                                  : QString::fromUtf8(VX_CMAKE_BINARY_DIR) + "/test-artifacts";
  QDir().mkpath(dir);
  return dir;
}

}  // namespace vx::test
