#include "platform/imagekit/transform.h"
#include <gtest/gtest.h>
TEST(X,Y){}
