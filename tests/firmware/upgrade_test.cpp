// The SDK's upgrade functions (written below).
#include <gtest/gtest.h>
