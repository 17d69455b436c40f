#include "ui/record_file.h"
#include <gtest/gtest.h>
namespace veldra { namespace { TEST(RecordFile, Builds) {} } }
